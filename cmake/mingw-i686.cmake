# Cross build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The 32-bit Wine loader runs the results, called directly; CMake's try_run
# and CTest use it too. Only kernels that execute i386 programs can run it.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
set(COLORPROBE_WINESERVER /usr/lib/wine/wineserver32)
set(COLORPROBE_WINEARCH win32)
