# Cross-build for Windows with Debian's mingw-w64 (posix threads flavour,
# which std::thread needs). The per-architecture toolchain files set
# SEGJOIN_MINGW_ARCH and SEGJOIN_WINE, the Wine loader for its programs, and
# include this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SEGJOIN_MINGW_ARCH})
set(CMAKE_C_COMPILER ${SEGJOIN_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${SEGJOIN_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${SEGJOIN_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SEGJOIN_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The programs run under Wine, within the test session that
# scripts/wine-session.sh keeps (cmake/windows_tests.cmake).
cmake_path(SET wine_session_script NORMALIZE
           ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-session.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_session_script} run ${SEGJOIN_WINE})
