#!/usr/bin/env bash
# What the always-on probe costs while idle: starts the real program on a
# private X display over a plain (black) screen, lets it settle, then reports
# the CPU time per minute of the program, of the X server and, under Wine, of
# the wineserver and the other Wine processes, plus the program's resident
# memory at the start and at the end of the measured time. On Linux it then
# counts the program's system calls for a few seconds with strace, if present.
# Report only: it prints figures and fails only when it cannot measure.
#
#   bench/measure-idle.sh linux   build/linux/src/platform/gtk/colorprobe [seconds [arguments]]
#   tests/e2e/linux/with-sway.sh \
#     bench/measure-idle.sh wayland build/linux/src/platform/gtk/colorprobe [seconds]
#   WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64 WINEARCH=win64 \
#     bench/measure-idle.sh windows build/mingw-x86_64/src/platform/win32/ColorProbe.exe [seconds]
#
# wayland: on the Wayland desktop with-sway.sh made (its SWAYSOCK and
# DISPLAY); the compositor (sway) and XWayland are reported in place of the
# X server.
#
# seconds: the measured time, 60 by default; any arguments after it go to
# the program (bench/linux/idle_floor takes one). Environment: SETTLE_SECONDS
# (before measuring; 5 on Linux, 15 under Wine), STRACE_SECONDS (10; 0 skips
# the count). Under Wine it makes its own prefix in a temporary folder.
set -euo pipefail

usage() {
  echo "usage: $0 linux|windows PROGRAM [seconds]" >&2
  exit 2
}
[[ $# -ge 2 ]] || usage
platform=$1 given=$2
program=$(realpath "$2")
seconds=${3:-60}
shift $(($# < 3 ? $# : 3))
arguments=("$@")
[[ $platform == linux || $platform == windows || $platform == wayland ]] || usage
[[ -x $program || ($platform == windows && -f $program) ]] || {
  echo "measure-idle: no program at $given" >&2
  exit 2
}
if [[ $platform == windows ]]; then
  : "${WINELOADER:=wine}" "${WINESERVER:=wineserver}" "${WINEARCH:=win32}"
  export WINELOADER WINESERVER WINEARCH
  settle=${SETTLE_SECONDS:-15}
else
  settle=${SETTLE_SECONDS:-5}
fi
strace_seconds=${STRACE_SECONDS:-10}

# shellcheck source=../scripts/children.sh
source "$(dirname "$0")/../scripts/children.sh"
# shellcheck source=idle-common.sh
source "$(dirname "$0")/idle-common.sh"
work=$(mktemp -d /tmp/colorprobe-idle.XXXXXX)
xvfb_pid="" wm_pid="" program_pid="" server_pid="" compositor_pid=""
# Everything started here ends, in reverse order, whatever the exit status
# of each.
cleanup() {
  set +e
  stop_child "$program_pid"
  if [[ $platform == windows && -d $work/prefix ]]; then
    WINEPREFIX=$work/prefix "$WINESERVER" -k >/dev/null 2>&1
    [[ -n $server_pid ]] && wait "$server_pid" 2>/dev/null
  fi
  stop_child "$wm_pid"
  stop_child "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display nobody else uses, black, no screen saver; on Wayland, sway's
# XWayland and sway itself, whose process id is in its socket's name.
if [[ $platform == wayland ]]; then
  [[ -n ${SWAYSOCK:-} ]] || { echo "measure-idle: run it under with-sway.sh" >&2; exit 2; }
  compositor_pid=${SWAYSOCK%.sock}
  compositor_pid=${compositor_pid##*.}
  for dir in /proc/[0-9]*; do
    [[ $(cat "$dir/comm" 2>/dev/null) == Xwayland ]] || continue
    grep -qz "^XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\$" "$dir/environ" 2>/dev/null || continue
    xserver_pid=${dir#/proc/}
  done
  [[ -n ${xserver_pid:-} ]] || { echo "measure-idle: no XWayland of this desktop" >&2; exit 1; }
else
start_xvfb "$work" || { echo "measure-idle: no X display" >&2; exit 1; }
export DISPLAY=$xvfb_display
unset WAYLAND_DISPLAY XDG_SESSION_TYPE GTK_CSD
if command -v openbox >/dev/null; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  sleep 1
fi
xserver_pid=$xvfb_pid
fi

mkdir -p "$work/run"
if [[ $platform == linux || $platform == wayland ]]; then
  cp "$program" "$work/run/"
  (cd "$work/run" && exec "./$(basename "$program")" "${arguments[@]}") >"$work/program.log" 2>&1 &
  program_pid=$!
  label="$platform $(basename "$program")${arguments[*]:+ ${arguments[*]}}"
else
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$WINELOADER" wineboot -i >"$work/wineboot.log" 2>&1
  "$WINESERVER" -w
  # Our own server, so its process is known; -p keeps it between programs.
  "$WINESERVER" -f -p >"$work/wineserver.log" 2>&1 &
  server_pid=$!
  cp "$program" "$work/run/"
  (cd "$work/run" && exec "$WINELOADER" "$(basename "$program")") >"$work/program.log" 2>&1 &
  program_pid=$!
  label="windows $WINEARCH"
fi

sleep "$settle"
alive "$program_pid" || {
  echo "measure-idle: the program ended during start-up" >&2
  cat "$work/program.log" >&2
  exit 1
}

# The Wine processes of our prefix besides the program and the server.
wine_helpers() {
  local pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ $pid == "$program_pid" || $pid == "$server_pid" ]] && continue
    grep -qz "^WINEPREFIX=$WINEPREFIX\$" "$dir/environ" 2>/dev/null && echo "$pid"
  done
}
declare -A helper_start=()
if [[ $platform == windows ]]; then
  for pid in $(wine_helpers); do helper_start[$pid]=$(cpu_ns "$pid"); done
fi
program0=$(cpu_ns "$program_pid") xserver0=$(cpu_ns "$xserver_pid")
[[ -n $compositor_pid ]] && compositor0=$(cpu_ns "$compositor_pid")
rss0=$(rss_kib "$program_pid")
[[ -n $server_pid ]] && server0=$(cpu_ns "$server_pid")
t0=$(now)
sleep "$seconds"
alive "$program_pid" || {
  echo "measure-idle: the program ended while measured" >&2
  exit 1
}
program1=$(cpu_ns "$program_pid") xserver1=$(cpu_ns "$xserver_pid")
[[ -n $compositor_pid ]] && compositor1=$(cpu_ns "$compositor_pid")
rss1=$(rss_kib "$program_pid")
[[ -n $server_pid ]] && server1=$(cpu_ns "$server_pid")
helpers=0 helper_count=0
for pid in "${!helper_start[@]}"; do
  alive "$pid" || continue
  helpers=$((helpers + $(cpu_ns "$pid") - helper_start[$pid]))
  helper_count=$((helper_count + 1))
done
elapsed=$(seconds_since "$t0")

line="idle $label: CPU s/min over ${seconds} s: program $(per_minute $((program1 - program0)) "$elapsed")"
if [[ $platform == wayland ]]; then
  line+=", compositor (sway) $(per_minute $((compositor1 - compositor0)) "$elapsed")"
  line+=", XWayland $(per_minute $((xserver1 - xserver0)) "$elapsed")"
else
  line+=", X server $(per_minute $((xserver1 - xserver0)) "$elapsed")"
fi
if [[ $platform == windows ]]; then
  line+=", wineserver $(per_minute $((server1 - server0)) "$elapsed")"
  line+=", other Wine processes ($helper_count) $(per_minute "$helpers" "$elapsed")"
fi
line+="; program resident ${rss0} -> ${rss1} KiB"
echo "$line"

# System calls of every thread of the program, per 300 ms tick.
if [[ $platform != windows && $strace_seconds != 0 ]] && command -v strace >/dev/null; then
  strace_per_tick "$program_pid" "$strace_seconds" "$label" "$work/strace"
fi
