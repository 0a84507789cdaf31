set(SEGJOIN_MINGW_ARCH i686)
# The plain loader runs 32-bit programs (package wine32:i386).
set(SEGJOIN_WINE /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
