# Cross build for 64-bit Windows with mingw-w64
# (Debian: g++-mingw-w64-x86-64-win32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
# The win32 thread model is enough: the program has one thread, and it keeps
# the static executable free of the winpthreads DLL.
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-win32 REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-win32 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The 64-bit Wine loader runs the results, called directly: the `wine`
# wrapper would pick the 32-bit loader whenever that is installed.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
set(COLORPROBE_WINESERVER /usr/lib/wine/wineserver64)
set(COLORPROBE_WINEARCH win64)
