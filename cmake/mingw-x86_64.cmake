set(SEGJOIN_MINGW_ARCH x86_64)
set(SEGJOIN_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
