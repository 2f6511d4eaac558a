#!/usr/bin/env bash
# Runs a command on a private X server: Xvfb on a free display number with
# the openbox window manager. Both are stopped when the command ends, however
# it ends; if this script itself is killed outright (an interrupted or timed
# out CTest run may do that), the kernel ends them with it.
# Usage: with-x.sh [--size WxH] command [args...]
set -euo pipefail

size=1280x1024
if [[ ${1:-} == --size ]]; then
  size=$2
  shift 2
fi

workdir=$(mktemp -d)
xvfb_pid=""
wm_pid=""
# shellcheck source=../../../scripts/children.sh
source "$(dirname "$0")/../../../scripts/children.sh"
cleanup() {
  stop_child "$wm_pid"
  stop_child "$xvfb_pid"
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it once it accepts
# connections.
# Each is told to end when this script does (setpriv keeps the process id).
setpriv --pdeathsig KILL -- Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp -noreset \
  >"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $workdir/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$workdir/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[[ -s $workdir/display ]] || { echo "with-x: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$workdir/display")"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE GTK_CSD

setpriv --pdeathsig KILL -- openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has claimed the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
  { echo "with-x: openbox did not start" >&2; cat "$workdir/openbox.log" >&2; exit 1; }

"$@"
