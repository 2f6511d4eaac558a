#!/usr/bin/env bash
# Runs a command on a private Wayland desktop: sway, headless (no screen,
# no input devices, software rendering), with XWayland for X programs and a
# picture of known colour patches drawn by swaybg under every window. Sway
# and what it started are stopped when the command ends, however it ends.
#
#   with-sway.sh [--scale S] [--transform T] [--second-output S2] [--locale L]
#                command [args...]
#
# Sway refuses to run as root, so as root both sway and the command run as
# the unprivileged user `nobody`, with a private XDG_RUNTIME_DIR and HOME
# owned by it (made here, removed afterwards); the command must be readable
# and executable by that user. Otherwise both run as the calling user.
#
# The output is 1024 x 768 (logical) at 0,0, at scale S (default 1). The
# picture, in logical pixels: background E0E0E0; patch (148, 74, 74) at
# x 100-399, y 300-699; patch (82, 90, 140) at x 600-899 from y 300 to the
# bottom edge. --second-output adds a second output of the same logical
# size at scale S2 to its right (at 1024, 0), all of it (82, 90, 140). The
# command gets WAYLAND_DISPLAY, SWAYSOCK, DISPLAY (XWayland)
# and XDG_RUNTIME_DIR. --locale runs the command in locale L (LC_ALL), made
# here from the system's locale sources into the private folder (LOCPATH),
# so the system's own locales are left as they are. --transform turns or
# flips the first output as sway's `output ... transform T` does (90, 180,
# 270, flipped, flipped-90, ...); its panel is then 768 x 1024 for a quarter
# turn, so the logical layout and the picture stay as above.
set -euo pipefail

scale=1 second="" locale="" transform=normal
while [[ ${1:-} == --scale || ${1:-} == --transform || ${1:-} == --second-output ||
  ${1:-} == --locale ]]; do
  case $1 in
    --scale) scale=$2 ;;
    --transform) transform=$2 ;;
    --second-output) second=$2 ;;
    --locale) locale=$2 ;;
  esac
  shift 2
done

. "$(dirname "$0")/headless-session.sh" sway
# The mode is in device pixels: the logical size times the scale.
mode_at() { awk -v s="$1" 'BEGIN { printf "%dx%d", 1024 * s + 0.5, 768 * s + 0.5 }'; }
panel_at() {
  case $transform in
    90 | 270 | flipped-90 | flipped-270) mode_at "$1" | awk -Fx '{ print $2 "x" $1 }' ;;
    *) mode_at "$1" ;;
  esac
}
cat >"$workdir/config" <<CONFIG
xwayland enable
output HEADLESS-1 resolution $(panel_at "$scale") position 0 0 scale $scale transform $transform bg $workdir/scene.png stretch
CONFIG
if [[ -n $second ]]; then
  echo "output HEADLESS-2 resolution $(mode_at "$second") position 1024 0 scale $second" \
    "bg #525A8C solid_color" >>"$workdir/config"
fi
chmod 644 "$workdir/config"

session_env=(HOME="$workdir/home" XDG_RUNTIME_DIR="$workdir/runtime" PATH="$PATH"
  LANG=C.UTF-8)
env -i "${session_env[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_HEADLESS_OUTPUTS=$([[ -n $second ]] && echo 2 || echo 1) \
  "${as_user[@]}" sway -c "$workdir/config" >"$workdir/sway.log" 2>&1 &
compositor_pid=$!

swaysock=""
for _ in $(seq 100); do
  swaysock=$(ls "$workdir"/runtime/sway-ipc.*.sock 2>/dev/null | head -n1 || true)
  [[ -n $swaysock ]] && break
  kill -0 "$compositor_pid" 2>/dev/null || { cat "$workdir/sway.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n $swaysock ]] || { echo "with-sway: sway did not start" >&2; cat "$workdir/sway.log" >&2; exit 1; }
wayland=$(cd "$workdir/runtime" && ls wayland-* | grep -v lock | head -n1)

# The X display sway gives its programs.
SWAYSOCK=$swaysock swaymsg exec 'echo $DISPLAY >$XDG_RUNTIME_DIR/display' >/dev/null
for _ in $(seq 100); do [[ -s $workdir/runtime/display ]] && break; sleep 0.1; done
display=$(cat "$workdir/runtime/display" 2>/dev/null || true)
[[ -n $display ]] || { echo "with-sway: no X display from sway" >&2; exit 1; }

run_env=("${session_env[@]}" WAYLAND_DISPLAY="$wayland" SWAYSOCK="$swaysock" DISPLAY="$display")
if [[ -n $locale ]]; then
  # de_DE.UTF-8 is made from the source de_DE in the charmap UTF-8.
  source_name=${locale%%.*} charmap=${locale#*.}
  [[ $charmap == "$locale" ]] && charmap=UTF-8
  mkdir -p "$workdir/locale"
  localedef -i "$source_name" -f "$charmap" "$workdir/locale/$locale" >"$workdir/localedef.log" 2>&1 ||
    [[ -f $workdir/locale/$locale/LC_NUMERIC ]] ||
    { echo "with-sway: cannot make the locale $locale" >&2; cat "$workdir/localedef.log" >&2; exit 1; }
  chmod -R a+rX "$workdir/locale"
  run_env+=(LOCPATH="$workdir/locale" LC_ALL="$locale")
fi
wait_for_xwayland "$workdir/sway.log"

echo "with-sway: sway $(sway --version | awk '{print $3}'), output scale $scale, transform $transform${second:+, second output at scale $second}," \
  "WAYLAND_DISPLAY=$wayland DISPLAY=$display${as_user:+, as nobody}${locale:+, LC_ALL=$locale}"
status=0
env -i "${run_env[@]}" "${run_as_user[@]}" "$@" || status=$?
exit "$status"
