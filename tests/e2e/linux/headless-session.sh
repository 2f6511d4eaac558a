# shellcheck shell=bash
# What the headless wlroots desktops of the tests (with-sway.sh,
# with-labwc.sh) share; sourced, with the fixture's name:
#
#   . headless-session.sh NAME
#
# As root, the compositor and the command run as the unprivileged user
# `nobody` (as_user, run_as_user), with a private XDG_RUNTIME_DIR and HOME
# under $workdir, owned by it. The fixture puts the compositor's process id
# in compositor_pid; on every exit it is stopped, then whatever it started
# (which carries the private folder in its environment), and the folder
# goes. $workdir/scene.png is the picture of known patches, 1024 x 768:
# background E0E0E0; (148, 74, 74) at x 100-399, y 300-699; (82, 90, 140)
# at x 600-899 from y 300 to the bottom edge.

as_user=()
run_as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  # The command under test lives in root's checkout, which may sit in a
  # folder only root can enter (mktemp -d makes one): it may read and search
  # every folder, and nothing more.
  run_as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    --inh-caps=+dac_read_search --ambient-caps=+dac_read_search --)
fi

workdir=$(mktemp -d "/tmp/colorprobe-$1.XXXXXX")
chmod 755 "$workdir"
compositor_pid=""
cleanup() {
  local status=$?
  if [[ -n $compositor_pid ]]; then
    kill "$compositor_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$compositor_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$compositor_pid" 2>/dev/null || true
    wait "$compositor_pid" 2>/dev/null || true
  fi
  # What the compositor started in its own sessions (swaybg, XWayland)
  # carries this session's private folder in its environment: stopped by
  # process id.
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $pid == "$$" ]] && continue
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$workdir/runtime"; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$workdir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -m 700 "$workdir/runtime" "$workdir/home"
convert -size 1024x768 xc:'#E0E0E0' -fill '#944A4A' -draw 'rectangle 100,300 399,699' \
  -fill '#525A8C' -draw 'rectangle 600,300 899,767' "PNG24:$workdir/scene.png"
chmod 644 "$workdir/scene.png"
[[ ${#as_user[@]} -gt 0 ]] && chown nobody:nogroup "$workdir/runtime" "$workdir/home"

# Waits for XWayland, which starts on the first X connection, with the
# environment in run_env; fails with the compositor's log ($1) otherwise.
wait_for_xwayland() {
  for _ in $(seq 100); do
    env -i "${run_env[@]}" "${as_user[@]}" xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  env -i "${run_env[@]}" "${as_user[@]}" xdpyinfo >/dev/null && return 0
  echo "$(basename "$0" .sh): XWayland did not start" >&2
  cat "$1" >&2
  exit 1
}
