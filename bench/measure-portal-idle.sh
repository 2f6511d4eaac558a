#!/usr/bin/env bash
# What reading the screen through the ScreenCast portal costs while idle.
# Under tests/e2e/linux/with-portal.sh (the real desktop portal, PipeWire and
# WirePlumber, with the stand-in backend serving three monitors in place of a
# compositor), bench/linux/portal_idle ticks every 300 ms for the measured
# time: first without the portal (the floor of a program with that timer),
# then reading the strip's area from the portal's frames. Prints CPU seconds
# per minute of the program, the portal, PipeWire, WirePlumber and the
# backend, and the captures' time. Report only: it fails only when it
# cannot measure.
#
#   bench/measure-portal-idle.sh [build folder [seconds]]   (build/linux, 60)
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  build=$(realpath "${1:-build/linux}")
  seconds=${2:-60}
  here=$(cd "$(dirname "$0")" && pwd)
  exec "$here/../tests/e2e/linux/with-portal.sh" "$build/tests/e2e/linux/fake_screencast" \
    "$here/measure-portal-idle.sh" --inside "$build/bench/linux/portal_idle" "$seconds"
fi
program=$2 seconds=$3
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
service() {
  local pid
  for pid in $(pgrep -P "$session"); do
    [[ $(cat /proc/"$pid"/comm 2>/dev/null) == "$1"* ]] && echo "$pid" && return
  done
  echo "measure-portal-idle: no $1 process" >&2
  exit 1
}

names=(portal PipeWire WirePlumber backend)
pids=("$(service xdg-desktop-por)" "$(service pipewire)" "$(service wireplumber)"
  "$(service fake_screencast)")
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

measure "timer alone (floor)" --floor
measure "portal source"
