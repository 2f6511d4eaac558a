#!/usr/bin/env bash
# Runs a command with the picom compositor drawing window shadows, on the X
# display that with-x.sh set up: with-x.sh with-picom.sh command [args...]
# picom is stopped when the command ends, however it ends.
set -euo pipefail
xtool=${XTOOL:?with-picom: set XTOOL to the x_tool program}

command -v picom >/dev/null ||
  { echo "with-picom: picom is missing (apt-get install picom)" >&2; exit 1; }

log=$(mktemp)
picom_pid=""
cleanup() {
  # picom ends with the signal's status; that is not the command's.
  [[ -n $picom_pid ]] && { kill "$picom_pid" 2>/dev/null; wait "$picom_pid" 2>/dev/null || true; }
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# No configuration file: only what is given here.
picom --config /dev/null --backend xrender --shadow >"$log" 2>&1 &
picom_pid=$!
# Ready once it owns the compositing manager selection.
for _ in $(seq 100); do
  "$xtool" composited && break
  kill -0 "$picom_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
"$xtool" composited || { echo "with-picom: picom did not start" >&2; cat "$log" >&2; exit 1; }

"$@"
