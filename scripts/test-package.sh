#!/usr/bin/env bash
# The Debian package, made with the release's script (make-deb.sh, which
# builds the program in build/deb with Debian's hardening and the packaged
# mask folder) and checked: its desktop entry, AppStream metadata and the
# package through their validators, hardening-check on the program, the
# option lists of the manual page and the guide against the program's
# table; then the program unpacked from it, its command line, and one start
# that probes a patch, is taught it and is closed, leaving the masks in the
# user's folder and no file beside the program, as root and as nobody; then
# the package installed with apt into a clean Debian 12 and removed again
# (test-install.sh, as root). The Windows programs' DLL characteristics are
# checked with the Windows tests (check-pe-flags.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/install-deps.sh package-checks linux-tests
cmake --preset linux >/dev/null
cmake --build --preset linux --target colorprobe_e2e_tests x_tool

work=$(mktemp -d /tmp/colorprobe-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
deb=$(bash scripts/make-deb.sh build/deb "$work")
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

echo "=== hardening-check"
# Every protection: PIE, stack protector, fortify, RELRO and BIND_NOW; stack
# clash says "unknown" where no frame is large enough to need probes. Control
# flow integrity is not asked for: Debian 12's C start files (Scrt1.o, crti.o)
# carry no IBT/SHSTK marking, so the linker gives it to no program built on
# Debian 12 (its own /usr/bin/ls and apt have none either).
hardening-check --nocfprotection --color "$root/usr/bin/colorprobe" || fail "hardening-check"

echo "=== a maintainer's name with &, / and \\ in the package's texts"
# Each character is special somewhere (a sed replacement, its delimiter, an
# escape); the name must reach the changelog and the control file as given,
# and the other texts must not change with it.
named_name='A & B/C \1 D'
named_email='a.b@example.invalid'
mkdir -p "$work/named"
named=$(DEBFULLNAME=$named_name DEBEMAIL=$named_email bash scripts/make-deb.sh build/deb "$work/named") ||
  fail "make-deb.sh with the maintainer '$named_name'"
if [[ -f $named ]]; then
  dpkg-deb -x "$named" "$work/named/root"
  changelog=$work/named/root/usr/share/doc/colorprobe/changelog.gz
  said=$(zcat "$changelog" | dpkg-parsechangelog -l - -S Maintainer)
  [[ $said == "$named_name <$named_email>" ]] || fail "the changelog's maintainer is '$said'"
  said=$(dpkg-deb -f "$named" Maintainer)
  [[ $said == "$named_name <$named_email>" ]] || fail "the control file's maintainer is '$said'"
  for text in usr/share/metainfo/$id.metainfo.xml usr/share/man/man1/colorprobe.1.gz \
    usr/share/doc/colorprobe/copyright; do
    cmp -s "$root/$text" "$work/named/root/$text" || fail "/$text differs with that name"
  done
  # The changelog differs in that line only.
  diff <(zcat "$root/usr/share/doc/colorprobe/changelog.gz" | sed '$d') <(zcat "$changelog" | sed '$d') ||
    fail "the changelog differs above its trailer line"
fi

echo "=== the option lists of the manual page and the guide"
perl scripts/option-list.pl --check docs/使い方.md || fail "the guide's option list"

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

echo "=== the unpacked program, as root and as nobody, with its folder writable to them"
smoke=(tests/e2e/linux/with-x.sh build/linux/tests/e2e/linux/colorprobe_e2e_tests
  --gtest_filter='*.InstalledProgram*')
COLORPROBE_INSTALLED=$program "${smoke[@]}" || fail "the installed program's run as $(id -un)"
if [[ $(id -u) -eq 0 ]]; then
  # As a user the folder belongs to, as a member of staff owns /usr/local/bin.
  chmod 755 "$work"
  chown nobody "$root/usr/bin"
  # The checkout may lie in a folder only root can enter (mktemp -d): the
  # tests may read and search folders as root would (CAP_DAC_READ_SEARCH),
  # and write nothing more than nobody may.
  COLORPROBE_INSTALLED=$program setpriv --reuid=nobody --regid=nogroup --clear-groups \
    --inh-caps=+dac_read_search --ambient-caps=+dac_read_search -- \
    "${smoke[@]}" || fail "the installed program's run as nobody"
  chown root "$root/usr/bin"

  echo "=== installed with apt into a clean Debian 12, run there and removed"
  bash scripts/test-install.sh "$deb" || fail "the install in a clean Debian 12"
fi
exit $status
