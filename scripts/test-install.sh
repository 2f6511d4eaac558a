#!/usr/bin/env bash
# The Debian package in a clean Debian: debootstrap makes a minimal root of
# the release (bookworm unless --suite says) in build/install-test/ (for
# another release build/install-test-<suite>/), apt installs the package
# there with the dependencies it resolves from the archive, an ordinary user
# starts the installed program on Xvfb, is taught a mask through Esc and the
# prompt, closes it and must find the file in ~/.config/colorprobe/; then apt
# purges the package and nothing of it may be left.
#
#   test-install.sh [--suite S] [--testing] [--rows COMMAND] <colorprobe_*.deb>
#                                                                 as root
#
# --rows runs COMMAND ROOT SUITE WORK TESTING (1 or 0) in the same root after the user's run
# and before the purge, with the checkout mounted read-only at its own path
# inside, and /dev/shm and /sys there; its status counts. --testing: the
# release is still in the making, so what apt cannot install that day
# (debootstrap, the package) is reported as "not run" with apt's reason,
# and the run does not fail for it (the rows get the function apt_reason
# to say the same).
#
# The archive is the one this machine's apt uses (its Debian entry, as
# scripts/apt-sources.sh reads it; the same archive serves the other
# releases). Everything
# mounted is mounted in a mount namespace of this script's own, and
# unmounted on the way out however the script ends; what ran inside the
# root is stopped first.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

suite=bookworm testing=0 rows=""
while [[ ${1:-} == --suite || ${1:-} == --testing || ${1:-} == --rows ]]; do
  case $1 in
    --suite) suite=$2; shift ;;
    --testing) testing=1 ;;
    --rows) rows=$2; shift ;;
  esac
  shift
done
if [[ ${COLORPROBE_INSTALL_TEST_INSIDE:-} != 1 ]]; then
  [[ $# -eq 1 && -f $1 ]] ||
    { echo "usage: test-install.sh [--suite S] [--testing] [--rows COMMAND] <colorprobe_*.deb>" >&2; exit 2; }
  [[ $(id -u) -eq 0 ]] || { echo "test-install: debootstrap and chroot need root" >&2; exit 1; }
  options=(--suite "$suite")
  [[ $testing -eq 1 ]] && options+=(--testing)
  [[ -n $rows ]] && options+=(--rows "$(realpath "$rows")")
  # A namespace of its own: whatever happens to this script, no mount of
  # its outlives it.
  COLORPROBE_INSTALL_TEST_INSIDE=1 exec unshare --mount --propagation private -- \
    bash "$0" "${options[@]}" "$(realpath "$1")"
fi
deb=$1

started=$SECONDS
step() { echo "=== [$((SECONDS - started)) s] $*"; }

# The archive of this machine's apt (scripts/apt-sources.sh).
. scripts/apt-sources.sh
archive=$(apt_debian_archive) || exit 1

work=$repo/build/install-test
[[ $suite == bookworm ]] || work+=-$suite
root=$work/root
# root_debootstrap, mount_in_root, root_release and the array mounted.
. scripts/debian-root.sh
program_pid=""
canvas_pid=""
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  [[ -n $canvas_pid ]] && kill "$canvas_pid" 2>/dev/null
  # The root is large; its logs stay. Nothing is removed while anything is
  # still mounted inside it.
  if root_release "$root" && [[ -d $root ]] && ! findmnt -rn -o TARGET | grep -q "^$root/"; then
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What apt (or debootstrap) said when it could not install: its errors and
# the dependencies it could not meet.
apt_reason() {
  local said
  said=$(grep -E '^(E|W|Error|Warning): |^ [^ ].* : |^ +(Pre-)?Depends: ' "$1" |
    grep -v 'Can not write log' | tail -n 8 || true)
  [[ -n $said ]] && echo "$said" || tail -n 3 "$1"
}
export -f apt_reason
# On a release still in the making, what cannot be installed today is not
# run; elsewhere it fails.
not_installable() { # what, log
  if [[ $testing -eq 1 ]]; then
    echo "not run: $1 cannot be installed on $suite today:"
    apt_reason "$2" | sed 's/^/  /'
    exit 0
  fi
  tail -n 40 "$2" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
step "debootstrap --variant=minbase $suite from $archive"
root_debootstrap "$root" "$suite" "$archive" "$work/debootstrap.log" ||
  not_installable "a minimal $suite" "$work/debootstrap.log"
mount_in_root -t proc proc "$root/proc"
in_root() { chroot "$root" "$@"; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -q >"$work/apt.log" 2>&1 || not_installable "the archive's lists" "$work/apt.log"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  not_installable "the package" "$work/apt.log"
rm "$root/tmp/$(basename "$deb")"
grep 'newly installed' "$work/apt.log" || true
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' colorprobe
in_root dpkg -L colorprobe | sort >"$work/listed"

status=0
fail() {
  echo "FAILED: $*"
  status=1
}

step "the installed program, run by an ordinary user on Xvfb"
in_root useradd --create-home --shell /bin/sh tester
home=$root/home/tester
# The X server's socket, where the program inside looks for it.
mkdir -p "$root/tmp/.X11-unix"
mount_in_root --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
xtool=$repo/build/linux/tests/e2e/linux/x_tool
[[ -x $xtool ]] || { echo "test-install: $xtool is not built" >&2; exit 1; }
export work root xtool
tests/e2e/linux/with-x.sh bash -c '
  set -euo pipefail
  wait_for() { # tries, command...
    local tries=$1; shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.2; done
    return 1
  }
  read -r width height < <(xdpyinfo | sed -n "s/^ *dimensions: *\([0-9]*\)x\([0-9]*\) .*/\1 \2/p")
  # Another application, with a patch of (148, 74, 74) below the centred window.
  coproc canvas { exec "$xtool" canvas FFFFFF "$((width / 2 - 100)),$((height / 2 + 100)),200,100,944A4A"; }
  read -r canvas_window <&"${canvas[0]}"
  chroot --userspec=tester:tester "$root" env -i HOME=/home/tester DISPLAY="$DISPLAY" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 NO_AT_BRIDGE=1 /usr/bin/colorprobe 2>"$work/program.log" &
  program=$!
  shown() { window=$(xdotool search --onlyvisible --pid "$program" 2>/dev/null | head -n1); [[ -n $window ]]; }
  wait_for 150 shown || { echo "the program showed no window"; cat "$work/program.log"; exit 1; }
  # Its first tick replaces the caption with the mask number, one narrow
  # digit: the right half of the compact view is then bare, and a sample was
  # taken. The view starts inside the frame the window draws itself (3 px
  # edge, 19 px title bar), as kClientLeft and kClientTop of the e2e tests say.
  drawn() { [[ $("$xtool" ink "$window" 23 22 14 21) == 0 ]]; }
  wait_for 150 drawn || { echo "no tick drew the mask number"; exit 1; }
  xdotool windowactivate --sync "$canvas_window"
  xdotool key Escape
  prompt() { prompt_window=$(xdotool search --onlyvisible --name "^ユーザ設定\$" 2>/dev/null | head -n1); [[ -n $prompt_window ]]; }
  wait_for 150 prompt || { echo "Esc opened no prompt"; exit 1; }
  active() { [[ $(xdotool getactivewindow) == "$prompt_window" ]]; }
  wait_for 150 active || { echo "the prompt did not get the focus"; exit 1; }
  xdotool type 5
  xdotool key Return
  gone() { ! xwininfo -id "$prompt_window" 2>/dev/null | grep -q IsViewable; }
  wait_for 150 gone || { echo "the prompt stayed open"; exit 1; }
  "$xtool" close "$window"
  wait "$program" || { echo "the program ended with status $?"; cat "$work/program.log"; exit 1; }
  kill "$canvas_PID"
' || fail "the run in the installed root"
# The root's own X socket folder again, as a booted system makes it
# (everyone may add a socket; X servers and mutter insist).
umount "$root/tmp/.X11-unix"
unset 'mounted[-1]'
chmod 1777 "$root/tmp/.X11-unix"

file=$home/.config/colorprobe/colorprobe.dat
if [[ -f $file ]]; then
  echo "/home/tester/.config/colorprobe/colorprobe.dat: $(stat -c '%s bytes, mode %a' "$file")"
  [[ $(stat -c %u "$file") == $(in_root id -u tester) ]] || fail "the mask file is not the user's"
  taught=$(od -An -tu1 -j15 -N3 "$file" | xargs)
  [[ $taught == "148 74 74" ]] || fail "mask 5 is ($taught), not the patch's (148 74 74)"
else
  fail "no mask file in the user's ~/.config/colorprobe/"
fi
new_in_bin=$(find "$root/usr/bin" -newer "$work/listed" -printf '%P\n')
[[ -z $new_in_bin ]] || fail "/usr/bin gained: $new_in_bin"

if [[ -n $rows ]]; then
  step "the desktops in this root: $(basename "$rows")"
  mount_in_root -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount_in_root -t sysfs -o ro sysfs "$root/sys"
  mkdir -p "$root$repo"
  mount_in_root --bind "$repo" "$root$repo"
  mount -o remount,bind,ro "$root$repo"
  "$rows" "$root" "$suite" "$work" "$testing" || fail "the desktops on $suite"
fi

step "apt-get purge colorprobe"
in_root apt-get purge -y -q colorprobe >>"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; exit 1; }
in_root dpkg-query -W -f='${Status}\n' colorprobe 2>/dev/null | grep -q installed &&
  fail "dpkg still knows colorprobe as installed"
# Every path the package listed is gone, but for folders that another
# package installed too (the icon theme's, /usr/share).
left=()
while read -r path; do
  [[ $path == /. ]] && continue
  [[ -e $root$path || -L $root$path ]] || continue
  [[ -d $root$path ]] && in_root dpkg-query -S "$path" >/dev/null 2>&1 && continue
  left+=("$path")
done <"$work/listed"
# Nothing under /usr or /etc that names the program either.
mapfile -t -O "${#left[@]}" left < <(cd "$root" && find usr etc -xdev -iname '*colorprobe*' -printf '/%p\n')
if [[ ${#left[@]} -eq 0 ]]; then
  echo "$(grep -c . "$work/listed") paths listed by dpkg -L: none left after the purge"
else
  fail "left after the purge: ${left[*]}"
fi
[[ -f $file ]] && echo "the user's mask file stays, as the user's own"

step "done"
exit $status
