#!/usr/bin/env bash
# The Linux build: core, GTK backend and program; unit, in-process and
# end-to-end tests through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux
cmake --build --preset linux
ctest --preset linux
