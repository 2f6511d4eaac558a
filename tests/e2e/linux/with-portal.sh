#!/usr/bin/env bash
# Runs a command on a private D-Bus session with PipeWire, WirePlumber, the
# desktop portal (the system's xdg-desktop-portal) and a ScreenCast backend:
#   with-portal.sh [--xvfb] fake-backend command [args...]
#     our stand-in backend, in place of a desktop's own; with --xvfb the
#     command also gets an X server of its own (Xvfb, 2048 x 1024) whose
#     RandR monitors it sets to stand for XWayland's;
#   with-portal.sh --mutter picture-client command [args...]
#     GNOME's compositor (mutter, headless, one 640 x 480 output) showing the
#     picture client, with GNOME's portal backend.
#   with-portal.sh --mutter-xwayland picture-client command [args...]
#     the same as a GNOME desktop a user has: one 1024 x 768 output and
#     XWayland for X programs; the command gets DISPLAY and WAYLAND_DISPLAY.
# Everything lives in a private XDG_RUNTIME_DIR and home, and everything
# started is stopped when the command ends, however it ends.
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  export WITH_PORTAL_XVFB=0
  if [[ ${1:-} == --xvfb ]]; then
    WITH_PORTAL_XVFB=1
    shift
  fi
  workdir=$(mktemp -d)
  # The document portal, started on the bus by the portal, keeps a FUSE
  # file system at run/doc and may still be unmounting it when the bus is
  # gone: unmount it, and give it a moment, rather than fail on it.
  remove_workdir() {
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
      if mountpoint -q "$workdir/run/doc" 2>/dev/null; then
        fusermount3 -u -z "$workdir/run/doc" 2>/dev/null || umount -l "$workdir/run/doc" 2>/dev/null || true
      fi
      rm -rf "$workdir" 2>/dev/null && return 0
      sleep 0.2
    done
    rm -rf "$workdir"
  }
  trap remove_workdir EXIT
  trap 'exit 130' INT TERM
  mkdir -m 700 "$workdir/run" "$workdir/home" "$workdir/portals"
  export XDG_RUNTIME_DIR=$workdir/run HOME=$workdir/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_STATE_HOME=$HOME/.local/state XDG_CACHE_HOME=$HOME/.cache
  unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE WAYLAND_DISPLAY XDG_DESKTOP_PORTAL_DIR
  status=0
  if [[ $1 == --mutter || $1 == --mutter-xwayland ]]; then
    export XDG_CURRENT_DESKTOP=GNOME
    # As a GNOME Wayland session says: GNOME's portal backend 48 offers only
    # its settings to a session it does not take for Wayland.
    export XDG_SESSION_TYPE=wayland
    dbus-run-session -- "$0" --inside "$workdir" "${1#--}" "${@:2}" || status=$?
    exit $status
  fi
  # The portal takes the backend whose UseIn names the current desktop.
  export XDG_CURRENT_DESKTOP=colorprobetest XDG_DESKTOP_PORTAL_DIR=$workdir/portals
  cat >"$workdir/portals/colorprobetest.portal" <<'PORTAL'
[portal]
DBusName=org.freedesktop.impl.portal.desktop.colorprobetest
Interfaces=org.freedesktop.impl.portal.ScreenCast
UseIn=colorprobetest
PORTAL
  dbus-run-session -- "$0" --inside "$workdir" fake "$@" || status=$?
  exit $status
fi

workdir=$2 kind=$3 backend=$4
shift 4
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

if [[ $kind == fake ]]; then
  if [[ $WITH_PORTAL_XVFB == 1 ]]; then
    Xvfb -displayfd 3 -screen 0 2048x1024x24 -nolisten tcp 3>"$workdir/display" \
      >"$logs/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      [[ -s $workdir/display ]] && break
      sleep 0.1
    done
    [[ -s $workdir/display ]] || fail "Xvfb did not start"
    export DISPLAY=:$(cat "$workdir/display")
  fi
  "$backend" >"$logs/backend.log" 2>&1 &
  pids+=($!)
  gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.colorprobetest ||
    fail "the stand-in backend did not start"
else
  if [[ $kind == mutter ]]; then
    mutter --headless --wayland --no-x11 --wayland-display=colorprobe-wl \
      --virtual-monitor 640x480 >"$logs/mutter.log" 2>&1 &
  else
    mutter --headless --wayland --wayland-display=colorprobe-wl \
      --virtual-monitor 1024x768 >"$logs/mutter.log" 2>&1 &
  fi
  pids+=($!)
  gdbus wait --session --timeout 30 org.gnome.Mutter.ScreenCast || fail "mutter did not start"
  if [[ $kind == mutter-xwayland ]]; then
    # The X display mutter gives its programs, as it logs it.
    for _ in $(seq 100); do
      display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$logs/mutter.log" | head -n1)
      [[ -n $display ]] && break
      sleep 0.1
    done
    [[ -n $display ]] || fail "mutter started no XWayland"
    # Its X server admits the holders of the cookie it wrote for them.
    XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1 || true)
    [[ -n $XAUTHORITY ]] || fail "no X authority file from mutter in $XDG_RUNTIME_DIR"
    export DISPLAY=$display XAUTHORITY
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || fail "XWayland at $display does not answer"
  fi
  WAYLAND_DISPLAY=colorprobe-wl "$backend" >"$logs/picture.log" 2>&1 &
  pids+=($!)
  # The first start under GNOME asks in a dialog that nobody can answer
  # here. In its place goes what a past "Share" would have left: GNOME's
  # restore data for the output, in the portal's permission store under a
  # token, and the token in our file. The grant is for the program's id
  # (which newer portals learn from it) and for no id (older ones).
  state=$(gdbus call --session --dest org.gnome.Mutter.DisplayConfig \
    --object-path /org/gnome/Mutter/DisplayConfig \
    --method org.gnome.Mutter.DisplayConfig.GetCurrentState)
  # The first monitor's vendor:product:serial.
  match=$(sed -n "s/^(uint32 [0-9]*, \[(('[^']*', '\([^']*\)', '\([^']*\)', '\([^']*\)').*/\1:\2:\3/p" \
    <<<"$state")
  [[ -n $match ]] || fail "no monitor in mutter's display state: $state"
  token=$(cat /proc/sys/kernel/random/uuid)
  gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.Set screencast true "$token" \
    "{'': ['yes'], 'io.github.colorprobe.ColorProbe': ['yes']}" \
    "<('GNOME', uint32 1, <(int64 0, int64 0, [(uint32 0, uint32 1, <'$match'>)])>)>" \
    >/dev/null
  mkdir -p -m 700 "$XDG_STATE_HOME/colorprobe"
  echo "$token" >"$XDG_STATE_HOME/colorprobe/screencast-token"
  WAYLAND_DISPLAY=colorprobe-wl /usr/libexec/xdg-desktop-portal-gnome \
    >"$logs/backend.log" 2>&1 &
  pids+=($!)
  gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.gnome ||
    fail "GNOME's portal backend did not start"
fi

/usr/libexec/xdg-desktop-portal --verbose >"$logs/portal.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop ||
  fail "xdg-desktop-portal did not start"

[[ $kind == mutter-xwayland ]] && export WAYLAND_DISPLAY=colorprobe-wl
"$@"
