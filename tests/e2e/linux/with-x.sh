#!/usr/bin/env bash
# Runs a command on a private X server: Xvfb on a free display number with a
# window manager. Everything started is stopped when the command ends,
# however it ends; if this script itself is killed outright (an interrupted
# or timed out CTest run may do that), the kernel ends the server and the
# window manager with it.
#
#   with-x.sh [--size WxH] [--wm NAME] command [args...]
#
# NAME is one of:
#   openbox  (the default) alone, no compositor;
#   xfwm4    Xfce's window manager with its compositor and frame shadows on;
#   mutter   GNOME's window manager and compositor (X11 mode);
#   kwin     KDE Plasma's window manager and compositor (kwin_x11).
# All but openbox run in a private desktop session: their own D-Bus session
# bus, and a private home, runtime and configuration folder (removed
# afterwards), so nothing of the user's settings is read or changed. They
# need XTOOL (the x_tool program) to see that the compositor runs.
set -euo pipefail

size=1280x1024 wm=openbox
while [[ ${1:-} == --size || ${1:-} == --wm ]]; do
  [[ $1 == --size ]] && size=$2 || wm=$2
  shift 2
done
case $wm in
  openbox | xfwm4 | mutter | kwin) ;;
  *) echo "with-x: unknown window manager '$wm'" >&2; exit 2 ;;
esac

workdir=$(mktemp -d)
xvfb_pid="" bus_pid="" wm_pid=""
# shellcheck source=../../../scripts/children.sh
source "$(dirname "$0")/../../../scripts/children.sh"
cleanup() {
  stop_child "$wm_pid"
  stop_child "$bus_pid"
  # What the session bus started for the desktop (its settings daemon, say)
  # carries the session's private runtime folder in its environment:
  # stopped by process id.
  if [[ -d $workdir/run ]]; then
    local process pid
    for process in /proc/[0-9]*; do
      pid=${process#/proc/}
      [[ $pid == "$$" ]] && continue
      if { tr '\0' '\n' <"$process/environ"; } 2>/dev/null |
        grep -qx "XDG_RUNTIME_DIR=$workdir/run"; then
        kill -9 "$pid" 2>/dev/null || true
      fi
    done
  fi
  stop_child "$xvfb_pid"
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "with-x: $1" >&2
  [[ -f $workdir/wm.log ]] && tail -n 40 "$workdir/wm.log" >&2
  exit 1
}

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

if [[ $wm != openbox ]]; then
  : "${XTOOL:?with-x: set XTOOL to the x_tool program}"
  mkdir -m 700 "$workdir/run" "$workdir/home"
  export HOME=$workdir/home XDG_RUNTIME_DIR=$workdir/run
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
  # GNOME's settings from memory: the defaults, and nothing written.
  export GSETTINGS_BACKEND=memory
  unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
  setpriv --pdeathsig KILL -- dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$workdir/run/bus" >"$workdir/bus.log" 2>&1 &
  bus_pid=$!
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$workdir/run/bus
  for _ in $(seq 100); do [[ -S $workdir/run/bus ]] && break; sleep 0.1; done
  [[ -S $workdir/run/bus ]] || fail "the session bus did not start"
fi

case $wm in
  openbox)
    setpriv --pdeathsig KILL -- openbox --sm-disable >"$workdir/wm.log" 2>&1 &
    ;;
  xfwm4)
    # Its settings as Xfce keeps them, read through xfconfd on the bus.
    channel=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$channel"
    cat >"$channel/xfwm4.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="use_compositing" type="bool" value="true"/>
    <property name="show_frame_shadow" type="bool" value="true"/>
  </property>
</channel>
XML
    # No vertical blank on a virtual screen.
    setpriv --pdeathsig KILL -- xfwm4 --compositor=on --vblank=off --sm-client-disable \
      >"$workdir/wm.log" 2>&1 &
    ;;
  mutter)
    setpriv --pdeathsig KILL -- mutter --x11 --replace --sm-disable >"$workdir/wm.log" 2>&1 &
    ;;
  kwin)
    setpriv --pdeathsig KILL -- kwin_x11 --replace >"$workdir/wm.log" 2>&1 &
    ;;
esac
wm_pid=$!
# The window manager is ready once it has claimed the root window, and a
# compositing one once it owns the compositing manager selection.
ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
    { [[ $wm == openbox ]] || "$XTOOL" composited; }
}
for _ in $(seq 200); do
  ready && break
  kill -0 "$wm_pid" 2>/dev/null || fail "$wm ended"
  sleep 0.1
done
ready || fail "$wm did not start"
[[ $wm == openbox ]] || echo "with-x: $wm manages and composites $DISPLAY"

"$@"
