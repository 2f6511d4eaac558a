#!/usr/bin/env bash
# Runs a command on a private D-Bus session with PipeWire, WirePlumber, the
# desktop portal (the system's xdg-desktop-portal) and a stand-in ScreenCast
# backend in place of a desktop's own. Everything lives in a private
# XDG_RUNTIME_DIR and home, and everything started is stopped when the
# command ends, however it ends.
# Usage: with-portal.sh fake-backend command [args...]
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  workdir=$(mktemp -d)
  trap 'rm -rf "$workdir"' EXIT
  trap 'exit 130' INT TERM
  mkdir -m 700 "$workdir/run" "$workdir/home" "$workdir/portals"
  export XDG_RUNTIME_DIR=$workdir/run HOME=$workdir/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_STATE_HOME=$HOME/.local/state XDG_CACHE_HOME=$HOME/.cache
  # The portal takes the backend whose UseIn names the current desktop.
  export XDG_CURRENT_DESKTOP=colorprobetest XDG_DESKTOP_PORTAL_DIR=$workdir/portals
  cat >"$workdir/portals/colorprobetest.portal" <<'PORTAL'
[portal]
DBusName=org.freedesktop.impl.portal.desktop.colorprobetest
Interfaces=org.freedesktop.impl.portal.ScreenCast
UseIn=colorprobetest
PORTAL
  unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
  status=0
  dbus-run-session -- "$0" --inside "$workdir" "$@" || status=$?
  exit $status
fi

workdir=$2
backend=$3
shift 3
logs=$workdir/logs
mkdir -p "$logs"
pids=()
cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [[ $status -ne 0 ]]; then
    for log in "$logs"/*.log; do
      echo "--- $(basename "$log")" >&2
      tail -n 40 "$log" >&2
    done
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "with-portal: $*" >&2
  exit 1
}

pipewire >"$logs/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break
  sleep 0.1
done
[[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] || fail "PipeWire did not start"

# The session manager links a client's stream to the screen's node.
wireplumber >"$logs/wireplumber.log" 2>&1 &
pids+=($!)

"$backend" >"$logs/backend.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.colorprobetest ||
  fail "the stand-in backend did not start"

/usr/libexec/xdg-desktop-portal --verbose >"$logs/portal.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop ||
  fail "xdg-desktop-portal did not start"

"$@"
