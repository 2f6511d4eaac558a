#!/usr/bin/env bash
# The Debian package, made quickly from the Linux program of the test build
# (build/linux, preset linux) with the same script as the release's
# (make-deb.sh): its desktop entry, AppStream metadata and the package
# through their validators, then the program unpacked from it with its
# usr/bin unwritable: its command line, and one start that probes a patch,
# is taught it and is closed, leaving the masks in the user's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/install-deps.sh package-checks linux-tests
cmake --preset linux >/dev/null
cmake --build --preset linux --target colorprobe colorprobe_e2e_tests

work=$(mktemp -d /tmp/colorprobe-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
deb=$(bash scripts/make-deb.sh build/linux/src/platform/gtk/colorprobe "$work")
root=$work/root
dpkg-deb -x "$deb" "$root"
id=io.github.colorprobe.ColorProbe
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

echo "=== desktop-file-validate"
# It exits 0 on warnings and hints; anything it says counts.
said=$(desktop-file-validate "$root/usr/share/applications/$id.desktop" 2>&1) || fail "desktop entry"
[[ -z $said ]] || { echo "$said"; fail "desktop-file-validate had remarks"; }

echo "=== appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "AppStream metadata"

echo "=== lintian"
# Warnings fail too; an override carries its reason in the package.
lintian --fail-on error,warning --display-info "$deb" 2> >(grep -v 'running with root' >&2) ||
  fail "lintian"

echo "=== the unpacked program's command line"
program=$root/usr/bin/colorprobe
version=$(dpkg-deb -f "$deb" Version)
[[ $("$program" --version) == "colorprobe $version" ]] ||
  fail "--version says '$("$program" --version)', the package is $version"
# The manual page names every option that --help lists.
manual=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/colorprobe.1.gz" 2>/dev/null)
for option in $("$program" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
  grep -q -- "^ *$option\b" <<<"$manual" || fail "the manual page does not describe $option"
done

echo "=== the unpacked program, with its folder read-only"
smoke=(tests/e2e/linux/with-x.sh build/linux/tests/e2e/linux/colorprobe_e2e_tests
  --gtest_filter='*.InstalledProgram*')
if [[ $(id -u) -eq 0 ]]; then
  # Root writes whatever the permissions say; a read-only mount stops it. The
  # mount lives in a namespace of its own and goes with it.
  COLORPROBE_INSTALLED=$program unshare --mount --propagation private bash -c \
    'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' \
    _ "$root/usr/bin" "${smoke[@]}" || fail "the installed program's run"
else
  chmod a-w "$root/usr/bin"
  COLORPROBE_INSTALLED=$program "${smoke[@]}" || fail "the installed program's run"
  chmod u+w "$root/usr/bin"
fi
exit $status
