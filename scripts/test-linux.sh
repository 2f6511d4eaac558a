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

echo "=== screen reads and the whole tick"
tests/e2e/linux/with-x.sh build/linux/bench/linux/screen_read_bench
echo "=== idle cost"
bench/measure-idle.sh linux build/linux/src/platform/gtk/colorprobe
