#!/usr/bin/env bash
# Runs a command on a private labwc desktop: headless (no screen, no input
# devices, software rendering), with XWayland for X programs and the same
# picture of known colour patches as with-sway.sh, drawn by swaybg under
# every window. labwc and what it started are stopped when the command
# ends, however it ends.
#
#   with-labwc.sh [--scale S] [--keep-above-rule] command [args...]
#
# The output is 1024 x 768 (logical) at 0,0, at scale S (default 1), set
# through wlr-randr: labwc has no output settings of its own. The picture,
# in logical pixels: background E0E0E0; patch (148, 74, 74) at x 100-399,
# y 300-699; patch (82, 90, 140) at x 600-899 from y 300 to the bottom
# edge. --keep-above-rule adds the window rule that the user guide gives
# for keeping the program above other windows. The command gets
# WAYLAND_DISPLAY, DISPLAY (XWayland) and XDG_RUNTIME_DIR. As root, labwc
# and the command run as `nobody` with a private XDG_RUNTIME_DIR and HOME
# (headless-session.sh, as for sway).
set -euo pipefail

scale=1 rule=0
while [[ ${1:-} == --scale || ${1:-} == --keep-above-rule ]]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --keep-above-rule) rule=1; shift ;;
  esac
done

. "$(dirname "$0")/headless-session.sh" labwc
mkdir "$workdir/config"
# labwc runs its autostart file once it is up, with DISPLAY set to its
# XWayland: the picture, and the display for the command.
cat >"$workdir/config/autostart" <<AUTOSTART
swaybg -i $workdir/scene.png -m stretch >/dev/null 2>&1 &
echo "\$DISPLAY" >$workdir/runtime/display
AUTOSTART
{
  echo '<?xml version="1.0"?>'
  echo '<labwc_config>'
  if [[ $rule -eq 1 ]]; then
    echo '  <windowRules>'
    echo '    <windowRule identifier="colorprobe"><action name="ToggleAlwaysOnTop"/></windowRule>'
    echo '  </windowRules>'
  fi
  echo '</labwc_config>'
} >"$workdir/config/rc.xml"
chmod -R a+rX "$workdir/config"

session_env=(HOME="$workdir/home" XDG_RUNTIME_DIR="$workdir/runtime" PATH="$PATH"
  LANG=C.UTF-8)
env -i "${session_env[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_HEADLESS_OUTPUTS=1 "${as_user[@]}" labwc -C "$workdir/config" >"$workdir/labwc.log" 2>&1 &
compositor_pid=$!

for _ in $(seq 100); do
  [[ -s $workdir/runtime/display ]] && break
  kill -0 "$compositor_pid" 2>/dev/null || { cat "$workdir/labwc.log" >&2; exit 1; }
  sleep 0.1
done
display=$(cat "$workdir/runtime/display" 2>/dev/null || true)
[[ -n $display ]] || { echo "with-labwc: no X display from labwc" >&2; cat "$workdir/labwc.log" >&2; exit 1; }
wayland=$(cd "$workdir/runtime" && ls wayland-* | grep -v lock | head -n1)
run_env=("${session_env[@]}" WAYLAND_DISPLAY="$wayland" DISPLAY="$display")

# The mode is in device pixels: the logical size times the scale.
mode=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 1024 * s + 0.5, 768 * s + 0.5 }')
env -i "${run_env[@]}" "${as_user[@]}" wlr-randr --output HEADLESS-1 --custom-mode "$mode" \
  --pos 0,0 --scale "$scale" ||
  { echo "with-labwc: wlr-randr could not set the output" >&2; cat "$workdir/labwc.log" >&2; exit 1; }
wait_for_xwayland "$workdir/labwc.log"

echo "with-labwc: labwc $(labwc --version | awk '{print $2}'), output scale $scale," \
  "keep-above rule $([[ $rule -eq 1 ]] && echo on || echo off)," \
  "WAYLAND_DISPLAY=$wayland DISPLAY=$display${as_user:+, as nobody}"
status=0
env -i "${run_env[@]}" "${run_as_user[@]}" "$@" || status=$?
exit "$status"
