#!/usr/bin/env bash
# The Windows build: cross-builds ColorProbe.exe and the test programs with
# mingw-w64, then runs the end-to-end tests under Wine, in a Wine prefix made
# for the run, inside a Wine virtual desktop on a private Xvfb display.
# Everything it starts is ended on the way out, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset mingw-i686
cmake --build --preset mingw-i686 -j2

build=build/mingw-i686
work=$(mktemp -d /tmp/colorprobe-wine.XXXXXX)
xvfb_pid=
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display nobody uses.
for n in $(seq 91 150); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  display=:$n
  break
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  xdpyinfo -display "$display" >/dev/null 2>&1 && break
  sleep 0.1
done
export DISPLAY=$display

echo "Wine prefix in $WINEPREFIX, display $DISPLAY"
wineboot -i >/dev/null 2>&1
# Every program runs inside one 1024x768 virtual desktop, where Wine draws
# the frames and runs the move loop itself.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
# The desktop that wineboot opened has no such size; the next program opens
# the virtual one.
wineserver -k >/dev/null 2>&1 || true
wineserver -w

run=$work/run
mkdir -p "$run"
cp "$build/src/platform/win32/ColorProbe.exe" "$build"/tests/e2e/windows/*.exe \
  "$build/bench/win32/colorprobe_screen_bench.exe" "$run/"

status=0
# The benchmark runs a few rounds only: it fails when the two ways of reading
# the screen disagree, and prints the figures.
for test in files_test screen_test program_test probe_host_test:teach probe_host_test:reload soak_test:3000 \
  colorprobe_screen_bench:3; do
  exe=${test%%:*}
  args=()
  [[ $test == *:* ]] && args=("${test#*:}")
  echo "=== $exe ${args[*]}"
  if ! (cd "$run" && timeout 120 wine "$exe.exe" "${args[@]}"); then
    echo "=== $exe ${args[*]} FAILED"
    status=1
  fi
done
exit $status
