#!/usr/bin/env bash
# The Linux build: core, GTK backend and program; unit, in-process and
# end-to-end tests through CTest. Then the figures of what the program costs
# (screen reads and the whole tick side by side, idle CPU and memory), for
# the log only: they fail the run only when they cannot measure.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux
cmake --build --preset linux
ctest --preset linux
echo "=== Wayland cases that ran (desktop, output scale, case, result)"
grep -E '^with-sway:|^\[ +(OK|FAILED) +\] (Wayland|Screencopy)\.' build/linux/Testing/Temporary/LastTest.log || true
echo "=== desktops: what each check read, and the number's darkest pixel by focus"
grep -E '^[0-9]+/[0-9]+ Testing: linux_desktop_|^(un)?focused(,| [0-9])' \
  build/linux/Testing/Temporary/LastTest.log || true

echo "=== root pixels of a monitor read at another device pixel, by scale and screen source"
# XWayland in device pixels, every column and row of a 2560 x 1440 monitor.
build/linux/bench/linux/device_pixel_reads

echo "=== screen reads and the whole tick"
tests/e2e/linux/with-x.sh build/linux/bench/linux/screen_read_bench
echo "=== reading the screen on a Wayland desktop (headless sway)"
# A quarter-turned output (a 1536 x 2048 panel) beside a plain one, both at
# scale 2: the tick's area on each, side by side.
tests/e2e/linux/with-sway.sh --scale 2 --transform 90 --second-output 2 \
  build/linux/bench/linux/wayland_capture_bench
echo "=== idle cost"
# The X11 program beside this machine's floors (a window whose tick makes one
# round trip; the strip's shared-memory capture; that capture with every
# pixel looked at once; the capture in a main loop of the program's shape),
# all at once, each on a display of its own, through the same minute; three
# rounds, in nanosecond-based ms per minute.
bench/measure-x11-idle.sh --rounds 3 build/linux/bench/linux/idle_floor \
  build/linux/src/platform/gtk/colorprobe
# The same program on a Wayland desktop (sway): the program, the compositor
# and XWayland.
tests/e2e/linux/with-sway.sh bench/measure-idle.sh wayland build/linux/src/platform/gtk/colorprobe
echo "=== idle cost of the ScreenCast portal source"
bench/measure-portal-idle.sh build/linux 60
bench/measure-portal-idle.sh --mutter build/linux 60
