#!/usr/bin/env bash
# The package and the desktops on the next Debian releases: Debian 13
# (trixie) and Debian testing (forky). For each, test-install.sh makes a
# minimal root of that release, installs the package with apt, runs it as
# an ordinary user (teach a mask, close, find the file in the user's folder),
# runs the desktop rows there (debian-desktops.sh: GNOME's mutter headless
# with XWayland, its portal and PipeWire; sway at scale 1 and 2; on Debian 13
# also xfwm4 and kwin_x11), then purges the package and finds nothing of it
# left. The root is made once per release and shared by its rows. What
# testing cannot install that day is reported as not run, with apt's reason.
# As root (debootstrap, chroot).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "test-debian-releases: not run: debootstrap and chroot need root"
  exit 0
fi
bash scripts/install-deps.sh package-checks linux-tests
cmake --preset linux >/dev/null
cmake --build --preset linux --target colorprobe_desktop_tests probe_harness x_tool wayland_picture

work=$(mktemp -d /tmp/colorprobe-releases.XXXXXX)
trap 'rm -rf "$work"' EXIT
deb=$(bash scripts/make-deb.sh build/deb "$work")

started=$SECONDS
status=0
release() { # suite, what it is, options...
  local suite=$1 title=$2 at=$SECONDS
  shift 2
  echo "=== $title ($suite): the package installed with apt, run, the desktops, purged"
  bash scripts/test-install.sh --suite "$suite" "$@" --rows scripts/debian-desktops.sh "$deb" ||
    status=1
  echo "=== $title ($suite) took $((SECONDS - at)) s"
}
release trixie "Debian 13"
release forky "Debian testing" --testing

echo "=== the desktop rows of Debian 13 and testing (release, desktop, result, times, versions)"
cat build/install-test-trixie/rows.txt build/install-test-forky/rows.txt 2>/dev/null || true
echo "=== Debian 13 and testing took $((SECONDS - started)) s"
exit "$status"
