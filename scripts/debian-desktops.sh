#!/usr/bin/env bash
# The desktops of a newer Debian, in a root that test-install.sh made and
# installed the package into (test-install.sh --rows): each desktop's
# packages are installed there with apt, then the same checks as the
# linux_desktop_* CTest entries (colorprobe_desktop_tests with the probe
# harness and x_tool, built on this machine and run from the checkout,
# which is mounted at its own path inside) run inside the root on the same
# fixtures. The compositor, XWayland, the portal, PipeWire and the libraries
# the harness loads are the release's own.
#
#   debian-desktops.sh ROOT SUITE WORK TESTING
#
# Each row runs in a network namespace of its own too: X servers and D-Bus
# listen on abstract sockets, which belong to the network namespace, so the
# root's desktops and this machine's never meet. A row whose packages apt
# cannot install is "not run" with apt's reason (apt_reason, from
# test-install.sh) where TESTING is 1, a release in the making; elsewhere,
# and for a wrong reading, it fails. One line per row goes to WORK/rows.txt.
set -euo pipefail
root=$1 suite=$2 work=$3 testing=$4
cd "$(dirname "$0")/.."
repo=$PWD
bin=$repo/build/linux/tests/e2e/linux
fixtures=$repo/tests/e2e/linux
for program in colorprobe_desktop_tests probe_harness x_tool wayland_picture; do
  [[ -x $bin/$program ]] || { echo "debian-desktops: $bin/$program is not built" >&2; exit 1; }
done
tests=$bin/colorprobe_desktop_tests

# What the checks themselves use (xdotool, xwininfo, xprop), then each
# desktop's own.
common=(x11-utils xdotool)
gnome=(mutter xwayland xdg-desktop-portal xdg-desktop-portal-gnome pipewire wireplumber
  dbus-daemon dbus-bin libglib2.0-bin)
sway=(sway swaybg xwayland imagemagick grim)
# labwc keeps the program above other windows only through the window rule
# the user guide gives (it does not act on the program's own keep-above
# request), so its rows run with that rule.
labwc=(labwc swaybg xwayland wlr-randr imagemagick grim)
# name | packages | the packages whose versions the row names | command
rows=(
  "gnome | ${gnome[*]} | mutter xwayland xdg-desktop-portal-gnome xdg-desktop-portal pipewire |
   $fixtures/with-portal.sh --mutter-xwayland $bin/wayland_picture
   env COLORPROBE_SCENE=320,640,0 $tests"
  "sway_scale1 | ${sway[*]} | sway xwayland |
   $fixtures/with-sway.sh --scale 1 env COLORPROBE_SCENE=100,600,300 $tests"
  "sway_scale2 | ${sway[*]} | sway xwayland |
   $fixtures/with-sway.sh --scale 2 env COLORPROBE_SCENE=100,600,300 $tests"
  "labwc_scale1 | ${labwc[*]} | labwc xwayland |
   $fixtures/with-labwc.sh --scale 1 --keep-above-rule env COLORPROBE_SCENE=100,600,300 $tests"
  "labwc_scale2 | ${labwc[*]} | labwc xwayland |
   $fixtures/with-labwc.sh --scale 2 --keep-above-rule env COLORPROBE_SCENE=100,600,300 $tests")
# The X11 window managers of the stable release.
if [[ $testing -eq 0 ]]; then
  rows+=(
    "xfwm4 | xvfb xfwm4 xfconf | xfwm4 xvfb | $fixtures/with-x.sh --wm xfwm4 $tests"
    "kwin_x11 | xvfb kwin-x11 kwin-style-breeze | kwin-x11 xvfb |
     $fixtures/with-x.sh --wm kwin $tests")
fi

status=0
for row in "${rows[@]}"; do
  IFS='|' read -r name packages shown command <<<"$(tr '\n' ' ' <<<"$row")"
  name=$(xargs <<<"$name")
  echo "=== $suite $name"
  started=$SECONDS
  # shellcheck disable=SC2086 # lists of words
  if ! chroot "$root" apt-get install -y -q --no-install-recommends "${common[@]}" $packages \
    >"$work/apt-$name.log" 2>&1; then
    if [[ $testing -eq 1 ]]; then
      echo "$suite $name: not run: apt cannot install its packages today:" | tee -a "$work/rows.txt"
      apt_reason "$work/apt-$name.log" | sed 's/^/  /' | tee -a "$work/rows.txt"
      continue
    fi
    tail -n 40 "$work/apt-$name.log"
    echo "$suite $name: FAILED: its packages did not install" | tee -a "$work/rows.txt"
    status=1
    continue
  fi
  installed=$((SECONDS - started))
  # shellcheck disable=SC2086
  versions=$(chroot "$root" dpkg-query -W -f='${Package} ${Version}, ' $shown)
  started=$SECONDS
  result=0
  # shellcheck disable=SC2086 # the command's words
  timeout --kill-after=10 240 unshare --net chroot "$root" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 XTOOL="$bin/x_tool" $command \
    >"$work/row-$name.log" 2>&1 || result=$?
  # What each check read, the number's darkest pixel by focus, and what
  # lies on top where the program is.
  grep -E '^with-(sway|labwc|x):|^(un)?focused(,| [0-9])|^the screen where|^stacking|^\[ +(OK|FAILED) +\] Desktop\.' \
    "$work/row-$name.log" || true
  took="packages ${installed} s, checks $((SECONDS - started)) s"
  if [[ $result -eq 0 ]]; then
    echo "$suite $name: passed ($took; ${versions%, })" | tee -a "$work/rows.txt"
  else
    tail -n 60 "$work/row-$name.log"
    echo "$suite $name: FAILED with status $result ($took; ${versions%, })" | tee -a "$work/rows.txt"
    status=1
  fi
done
exit "$status"
