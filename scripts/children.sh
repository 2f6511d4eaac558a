# Sourced by scripts that start helper processes (X servers, window
# managers, the program itself) and must stop them on the way out.
#
# stop_child PID: stops a process this shell started, if it is still its
# child, and reaps it. Never fails: what it stops ends with the signal's
# status, and a cleanup under `set -e` must go on whatever that is. A PID
# that is empty, gone or no longer this shell's child is left alone.
stop_child() {
  local pid=$1
  [[ -n $pid ]] || return 0
  # The parent's id is the second field after the command name, which ends
  # at the last ')'.
  local stat fields
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || stat=
  read -r -a fields <<<"${stat##*) }"
  if [[ ${fields[1]:-} == "$$" ]]; then
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
