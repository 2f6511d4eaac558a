#!/usr/bin/env bash
# The package and the desktops on the next Debian releases: Debian 13
# (trixie) and Debian testing (forky). For each, test-install.sh makes a
# minimal root of that release, installs the package with apt, runs it as
# an ordinary user (teach a mask, close, find the file in the user's folder),
# runs the desktop rows there (debian-desktops.sh: GNOME's mutter headless
# with XWayland, its portal and PipeWire; sway and labwc at scale 1 and 2;
# on Debian 13 also xfwm4 and kwin_x11), then purges the package and finds
# nothing of it left. The root is made once per release and shared by its rows. What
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
trap 'exit 130' INT TERM
deb=$(bash scripts/make-deb.sh build/deb "$work")

# The two releases at once, each in its own root and namespaces: most of
# the time goes to downloads and dpkg, which one release alone leaves the
# other core idle for. Each one's log is printed when both are done.
started=$SECONDS
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait; rm -rf "$work"' EXIT
release() { # suite, options...
  local suite=$1
  shift
  bash scripts/test-install.sh --suite "$suite" "$@" --rows scripts/debian-desktops.sh "$deb" \
    >"$work/$suite.log" 2>&1 &
  pids+=($!)
}
release trixie
release forky --testing
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
pids=()
echo "=== Debian 13 (trixie): the package installed with apt, run, the desktops, purged"
cat "$work/trixie.log"
echo "=== Debian testing (forky): the same"
cat "$work/forky.log"

echo "=== the desktop rows of Debian 13 and testing (release, desktop, result, times, versions)"
cat build/install-test-trixie/rows.txt build/install-test-forky/rows.txt 2>/dev/null || true
echo "=== Debian 13 and testing took $((SECONDS - started)) s"
exit "$status"
