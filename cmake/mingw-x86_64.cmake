# Cross build for 64-bit Windows with mingw-w64
# (Debian: g++-mingw-w64-x86-64-win32).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The 64-bit Wine loader runs the results, called directly: the `wine`
# wrapper would pick the 32-bit loader whenever that is installed.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
set(COLORPROBE_WINESERVER /usr/lib/wine/wineserver64)
set(COLORPROBE_WINEARCH win64)
