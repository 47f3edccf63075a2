# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, so
# std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOVRA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVRA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRA_MINGW}-windres)
set(CMAKE_AR ${TOVRA_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOVRA_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")
# Libraries and headers from the MinGW sysroot and the dependency prefix only.
set(CMAKE_FIND_ROOT_PATH /usr/${TOVRA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: the executable carries its libraries.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
