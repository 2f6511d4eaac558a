#!/usr/bin/env bash
# What reading the screen through the ScreenCast portal costs while idle.
# Under tests/e2e/linux/with-portal.sh (the real desktop portal, PipeWire and
# WirePlumber, with the stand-in backend serving three monitors in place of a
# compositor), bench/linux/portal_idle ticks every 300 ms for the measured
# time: first without the portal (the floor of a program with that timer),
# then reading the strip's area from the portal's frames. With --mutter, the
# portal source alone under GNOME's compositor (headless, one 640 x 480
# output) and portal backend. Prints CPU seconds per minute of the program
# and of each of those processes, and the captures' time. Report only: it
# fails only when it cannot measure.
#
#   bench/measure-portal-idle.sh [--mutter] [build folder [seconds]]   (build/linux, 60)
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  desktop=fake
  if [[ ${1:-} == --mutter ]]; then
    desktop=mutter
    shift
  fi
  build=$(realpath "${1:-build/linux}")
  seconds=${2:-60}
  here=$(cd "$(dirname "$0")" && pwd)
  if [[ $desktop == mutter ]]; then
    session=(--mutter "$build/tests/e2e/linux/wayland_picture")
  else
    session=("$build/tests/e2e/linux/fake_screencast")
  fi
  exec "$here/../tests/e2e/linux/with-portal.sh" "${session[@]}" \
    "$here/measure-portal-idle.sh" --inside "$desktop" "$build/bench/linux/portal_idle" "$seconds"
fi
desktop=$2 program=$3 seconds=$4
# with-portal.sh's shell, which started the services.
session=$PPID

# CPU nanoseconds of a process so far, threads that have ended included
# (the portal's worker threads come and go).
ticks_per_second=$(getconf CLK_TCK)
cpu_ns() {
  local stat
  stat=$(cat /proc/"$1"/stat)
  # utime and stime, the 12th and 13th fields after the name.
  awk -v hz="$ticks_per_second" '{ printf "%d", ($12 + $13) * 1e9 / hz }' <<<"${stat##*) }"
}
per_minute() { awk -v ns="$1" -v s="$2" 'BEGIN { printf "%.3f", ns / 1e9 * 60 / s }'; }
# A process with-portal.sh started, by its program's name.
service() {
  local pid command
  for pid in $(pgrep -P "$session"); do
    command=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n1)
    [[ $(basename "$command") == "$1" ]] && echo "$pid" && return
  done
  echo "measure-portal-idle: no $1 process" >&2
  exit 1
}

names=(portal PipeWire WirePlumber)
pids=("$(service xdg-desktop-portal)" "$(service pipewire)" "$(service wireplumber)")
if [[ $desktop == mutter ]]; then
  names+=(mutter "GNOME's portal backend")
  pids+=("$(service mutter)" "$(service xdg-desktop-portal-gnome)")
else
  names+=(backend)
  pids+=("$(service fake_screencast)")
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT

measure() {
  local label=$1 pid
  shift
  "$program" "$@" >"$log" 2>&1 &
  pid=$!
  sleep 5
  kill -0 "$pid" 2>/dev/null || {
    echo "measure-portal-idle: $label ended during start-up" >&2
    cat "$log" >&2
    exit 1
  }
  local start=() i
  for i in "${!pids[@]}"; do start[i]=$(cpu_ns "${pids[i]}"); done
  local program0 t0
  program0=$(cpu_ns "$pid") t0=$(date +%s.%N)
  sleep "$seconds"
  local program1 elapsed line
  program1=$(cpu_ns "$pid")
  elapsed=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  line="idle $label: CPU s/min over $seconds s: program $(per_minute $((program1 - program0)) "$elapsed")"
  for i in "${!pids[@]}"; do
    line+=", ${names[i]} $(per_minute $(($(cpu_ns "${pids[i]}") - start[i])) "$elapsed")"
  done
  kill "$pid"
  wait "$pid" || true
  echo "$line"
  grep -h '^portal capture' "$log" || true
}

if [[ $desktop == mutter ]]; then
  measure "portal source under mutter"
else
  measure "timer alone (floor)" --floor
  measure "portal source"
fi
