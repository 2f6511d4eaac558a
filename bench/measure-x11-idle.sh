#!/usr/bin/env bash
# The X11 program's idle cost against this machine's floors, side by side:
# the program (or several builds of it) and bench/linux/idle_floor with,
# each tick, one X round trip; the shared-memory capture of the tick's area;
# that capture with every pixel of it looked at once; and the capture in a
# main loop of the program's shape (its timer source, the key watch's X
# connection, the prompt socket, the signal handlers). All run at the
# same time, each on a private Xvfb display of its own (black, openbox),
# through the same measured time after the same settle time (longer when a
# start-up outlasts it: every entry must be idle first). CPU time comes
# from the scheduler's nanosecond clock, summed over each process's threads;
# it prints milliseconds of CPU per minute of each process and of its X
# server, and each program's ratio to each floor, round by round and then
# their spread over the rounds. Then the system calls per tick of each,
# with strace, if present. Report only: it prints figures and fails only
# when it cannot measure.
#
#   bench/measure-x11-idle.sh [--seconds S] [--rounds N] IDLE_FLOOR PROGRAM [PROGRAM...]
#   bench/measure-x11-idle.sh build/linux/bench/linux/idle_floor \
#     build/linux/src/platform/gtk/colorprobe
#
# A PROGRAM may be given as NAME=PATH, to tell two builds apart (before=…
# after=…). S is 60 and N is 1 by default. Environment: SETTLE_SECONDS (5),
# STRACE_SECONDS (10; 0 skips the count).
set -euo pipefail

seconds=60 rounds=1
while [[ ${1:-} == --seconds || ${1:-} == --rounds ]]; do
  [[ $1 == --seconds ]] && seconds=$2 || rounds=$2
  shift 2
done
[[ $# -ge 2 ]] || {
  echo "usage: $0 [--seconds S] [--rounds N] IDLE_FLOOR PROGRAM [PROGRAM...]" >&2
  exit 2
}
settle=${SETTLE_SECONDS:-5}
strace_seconds=${STRACE_SECONDS:-10}

# What runs: each entry a name, a program and its arguments; the floors last.
names=() commands=()
floor=$(realpath "$1")
shift
for given in "$@"; do
  name=$(basename "${given#*=}")
  [[ $given == *=* ]] && name=${given%%=*}
  path=$(realpath "${given#*=}")
  [[ -x $path ]] || { echo "measure-x11-idle: no program at ${given#*=}" >&2; exit 2; }
  names+=("$name") commands+=("$path")
done
programs=${#names[@]}
[[ -x $floor ]] || { echo "measure-x11-idle: no idle_floor at $floor" >&2; exit 2; }
floors=(round-trip capture capture-read loop)
for mode in "${floors[@]}"; do
  names+=("$mode floor") commands+=("$floor $mode")
done
entries=${#names[@]}

# shellcheck source=../scripts/children.sh
source "$(dirname "$0")/../scripts/children.sh"
# shellcheck source=idle-common.sh
source "$(dirname "$0")/idle-common.sh"
work=$(mktemp -d /tmp/colorprobe-x11-idle.XXXXXX)
xvfb_pids=() wm_pids=() pids=()
# Everything started here ends, programs first, whatever the exit status of
# each.
stop_all() {
  local i
  for i in "${!pids[@]}"; do stop_child "${pids[i]}"; done
  for i in "${!wm_pids[@]}"; do stop_child "${wm_pids[i]}"; done
  for i in "${!xvfb_pids[@]}"; do stop_child "${xvfb_pids[i]}"; done
  pids=() wm_pids=() xvfb_pids=()
}
cleanup() {
  set +e
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Each entry on a display of its own, with a window manager; a program from
# a private folder, so what it writes beside itself stays there.
start_all() {
  local i folder command
  for ((i = 0; i < entries; i++)); do
    folder=$work/$i
    rm -rf "$folder"
    mkdir -p "$folder/run"
    start_xvfb "$folder" || { echo "measure-x11-idle: no X display" >&2; exit 1; }
    xvfb_pids[i]=$xvfb_pid
    if command -v openbox >/dev/null; then
      DISPLAY=$xvfb_display openbox --sm-disable >"$folder/openbox.log" 2>&1 &
      wm_pids[i]=$!
    fi
    echo "$xvfb_display" >"$folder/name"
  done
  sleep 1
  for ((i = 0; i < entries; i++)); do
    folder=$work/$i
    read -r -a command <<<"${commands[i]}"
    if ((i < programs)); then
      cp "${command[0]}" "$folder/run/"
      command[0]=./$(basename "${command[0]}")
    fi
    (cd "$folder/run" && unset WAYLAND_DISPLAY XDG_SESSION_TYPE GTK_CSD &&
      DISPLAY=$(cat "$folder/name") exec "${command[@]}") >"$folder/program.log" 2>&1 &
    pids[i]=$!
  done
}

check_alive() {
  local i
  for ((i = 0; i < entries; i++)); do
    alive "${pids[i]}" && continue
    echo "measure-x11-idle: ${names[i]} ended $1" >&2
    cat "$work/$i/program.log" >&2
    exit 1
  done
}

# Waits until every entry is idle, at most 60 s more: on a loaded machine a
# start-up can outlast the settle time, and what is left of it would be
# counted in the measured time (one round's program once took twice its
# floors' CPU so). Idle is under 10 ms of CPU in a second, several times an
# idle second's cost and far below a start-up's. Says so when it waited.
wait_until_idle() {
  local i waited before=()
  for ((waited = 1; waited <= 60; waited++)); do
    for ((i = 0; i < entries; i++)); do before[i]=$(cpu_ns "${pids[i]}"); done
    sleep 1
    for ((i = 0; i < entries; i++)); do
      (($(cpu_ns "${pids[i]}") - before[i] < 10000000)) || continue 2
    done
    ((waited == 1)) || echo "idle x11 round $round: busy past the settle time, waited $waited s more"
    return
  done
  echo "idle x11 round $round: still busy 60 s past the settle time; measured anyway"
}

# Milliseconds per minute of each entry and of its X server, every round.
declare -A own=() server=()
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
# The lowest and the highest of a list of numbers.
spread() { tr ' ' '\n' <<<"$1" | grep . | sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%s-%s", $1, $NF }'; }

for ((round = 1; round <= rounds; round++)); do
  start_all
  sleep "$settle"
  check_alive "during start-up"
  wait_until_idle
  declare -a own0=() server0=() own1=() server1=() rss0=()
  for ((i = 0; i < entries; i++)); do
    own0[i]=$(cpu_ns "${pids[i]}") server0[i]=$(cpu_ns "${xvfb_pids[i]}")
    rss0[i]=$(rss_kib "${pids[i]}")
  done
  t0=$(now)
  sleep "$seconds"
  for ((i = 0; i < entries; i++)); do
    own1[i]=$(cpu_ns "${pids[i]}") server1[i]=$(cpu_ns "${xvfb_pids[i]}")
  done
  elapsed=$(seconds_since "$t0")
  check_alive "while measured"
  line="idle x11 round $round/$rounds, $seconds s, ms of CPU per minute (its X server's):"
  for ((i = 0; i < entries; i++)); do
    own[$i,$round]=$(ms_per_minute $((own1[i] - own0[i])) "$elapsed")
    server[$i,$round]=$(ms_per_minute $((server1[i] - server0[i])) "$elapsed")
    line+=" ${names[i]} ${own[$i,$round]} (${server[$i,$round]});"
  done
  for ((i = 0; i < programs; i++)); do
    line+=" ${names[i]} to the floors:"
    for ((f = programs; f < entries; f++)); do
      line+=" $(ratio "${own[$i,$round]}" "${own[$f,$round]}") (${floors[f - programs]}),"
    done
    line+=" resident ${rss0[i]} -> $(rss_kib "${pids[i]}") KiB;"
  done
  echo "${line%;}"
  if ((round == rounds)) && [[ $strace_seconds != 0 ]] && command -v strace >/dev/null; then
    # All at once, each printing its line when done.
    counts=()
    for ((i = 0; i < entries; i++)); do
      strace_per_tick "${pids[i]}" "$strace_seconds" "${names[i]}" "$work/strace.$i" \
        >"$work/syscalls.$i" &
      counts+=($!)
    done
    wait "${counts[@]}"
    for ((i = 0; i < entries; i++)); do cat "$work/syscalls.$i"; done
  fi
  stop_all
done

((rounds > 1)) || exit 0
line="idle x11 over $rounds rounds of $seconds s, lowest-highest ms per minute:"
for ((i = 0; i < entries; i++)); do
  values="" servers=""
  for ((round = 1; round <= rounds; round++)); do
    values+=" ${own[$i,$round]}" servers+=" ${server[$i,$round]}"
  done
  line+=" ${names[i]} $(spread "$values") (X server $(spread "$servers"));"
done
for ((i = 0; i < programs; i++)); do
  line+=" ${names[i]} to the floors:"
  for ((f = programs; f < entries; f++)); do
    ratios=""
    for ((round = 1; round <= rounds; round++)); do
      ratios+=" $(ratio "${own[$i,$round]}" "${own[$f,$round]}")"
    done
    line+=" $(spread "$ratios") (${floors[f - programs]}),"
  done
  line="${line%,};"
done
echo "${line%;}"
