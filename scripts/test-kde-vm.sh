#!/usr/bin/env bash
# KDE Plasma on Wayland: KWin's own session in a virtual machine, with the
# same desktop checks as the linux_desktop_* CTest entries at output scales
# 1, 1.5 and 2. KWin streams the screen only when it composites with OpenGL;
# without a GPU on this machine the guest gets one from QEMU (a virtio GPU
# without virgl) and OpenGL from Mesa's software renderer.
#
#   test-kde-vm.sh [--image DIR] [--scales LIST]
#
# --image keeps the guest's disk, kernel and initramfs in DIR and uses them
# again on the next run when they were made from the same package list, the
# same Debian package and this same script; without it they are made afresh
# and removed.
#
# The guest is a minimal Debian 13 made here with debootstrap, holding its
# own kernel, KWin, XWayland, PipeWire, the desktop portal with KDE's
# backend, and the program's Debian package, installed with apt. It boots
# under TCG (this machine's KVM, where there is one, may not run a stock
# kernel), runs tests/e2e/linux/kde-session.sh in a logind session on its
# first VT, and powers off. Besides the rows at each scale, the session
# types Esc in a full-screen Wayland program on a uinput keyboard
# (kde_wayland_esc). The checkout is shared read-only at its own
# path (the checks and the probe harness built here run from it); what the
# guest writes comes back through a second share. A boot that dies before
# the session starts (a TCG boot now and then) is tried again.
#
# Where QEMU is missing, or this is not root (debootstrap, the disk's owner
# files), the row is "not run" with the reason; a wrong reading fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
image=""
scales=1,1.5,2
while [[ $# -gt 0 ]]; do
  case $1 in
    --image) image=$(realpath -m "$2") ;;
    --scales) scales=$2 ;; # e.g. 1.25 or 1,2: the output scales to run the rows at
    *) echo "usage: test-kde-vm.sh [--image DIR] [--scales LIST]" >&2; exit 2 ;;
  esac
  shift 2
done

not_run() {
  echo "test-kde-vm: not run: $*"
  exit 0
}
[[ $(id -u) -eq 0 ]] || not_run "debootstrap and the guest's files need root"
bash scripts/install-deps.sh vm package-checks linux-tests
command -v qemu-system-x86_64 >/dev/null || not_run "no qemu-system-x86_64"
# A fresh checkout has no build folder yet: df on a missing path fails, and
# under pipefail that would end the script without a word.
mkdir -p "$repo/build"
free_kib=$(df -Pk "$repo/build" 2>/dev/null | awk 'NR == 2 { print $4 }')
[[ ${free_kib:-0} -ge $((6 * 1024 * 1024)) ]] ||
  not_run "$((${free_kib:-0} / 1024)) MiB free under $repo/build; the guest needs 6 GiB"

cmake --preset linux >/dev/null
cmake --build --preset linux --target colorprobe_desktop_tests probe_harness x_tool wayland_picture
# The keyboard the session types Esc on, beside the checks' other tools.
c++ -std=c++20 -O2 -Wall -Wextra -Wshadow -o build/linux/tests/e2e/linux/uinput_keyboard \
  tests/e2e/linux/uinput_keyboard.cpp

. scripts/apt-sources.sh
archive=$(apt_debian_archive) || exit 1

work=$(mktemp -d "$repo/build/kde-vm.XXXXXX")
qemu_pid=""
# The guest's logs stay in build/kde-vm-logs; the image goes.
logs=$repo/build/kde-vm-logs
cleanup() {
  [[ -n $qemu_pid ]] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
  rm -rf "$logs"
  mkdir -p "$logs"
  cp -r "$work"/out/. "$work"/*.log "$logs/" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
started=$SECONDS
step() { echo "=== [$((SECONDS - started)) s] $*"; }

deb=$(bash scripts/make-deb.sh build/deb "$work")

# The guest's packages. polkitd: KWin asks logind for its session's
# devices through it; kwin-common: KWin's plugins, its screencast among
# them (kwin-wayland does not pull them in). xdg-desktop-portal-kde is started once KWin is up
# (kde-session.sh), a Qt program on Wayland (qt6-wayland);
# libkscreen-bin: kscreen-doctor, for the scale.
# x11-utils, xdotool: what the checks use.
packages=(linux-image-amd64 systemd-sysv udev dbus dbus-user-session libpam-systemd polkitd kmod
  kwin-wayland kwin-common xwayland libgl1-mesa-dri libegl-mesa0 pipewire wireplumber
  xdg-desktop-portal xdg-desktop-portal-kde qt6-wayland libkscreen-bin libglib2.0-bin x11-utils x11-xserver-utils xdotool)
[[ -n $image ]] || image=$work/image
mkdir -p "$image"
# What the image is made of: the packages, the program's package and the
# lines of this script between the two marks below, which write the guest's
# files; the rest of the script changes without making the image again.
image_lines() { sed -n '/^# -- the image: from here$/,/^# -- the image: to here$/p' "$0"; }
stamp="$(printf '%s\n' "${packages[@]}") $(sha256sum <"$deb") $(image_lines | sha256sum)"
# -- the image: from here
if [[ -f $image/disk.img && $(cat "$image/stamp" 2>/dev/null) == "$stamp" ]]; then
  step "the guest: the image in $image, made from the same packages"
else
rm -f "$image/stamp"
root=$work/root
step "the guest: debootstrap trixie, then ${#packages[@]} packages and the program with apt"
image_started=$SECONDS
debootstrap --variant=minbase trixie "$root" "$archive" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log"; exit 1; }
cp "$deb" "$root/tmp/"
# apt in the root needs /proc; a mount namespace of its own drops it
# however this ends.
unshare --mount --propagation private bash -c '
  mount -t proc proc "$1/proc"
  chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${@:3}" "/tmp/$2"' x "$root" "$(basename "$deb")" "${packages[@]}" >"$work/apt.log" 2>&1 ||
  { tail -n 40 "$work/apt.log"; exit 1; }
rm "$root/tmp/$(basename "$deb")"
chroot "$root" dpkg-query -W -f='${Package} ${Version}\n' colorprobe kwin-wayland xwayland \
  xdg-desktop-portal xdg-desktop-portal-kde pipewire linux-image-amd64 | sed 's/^/  /'

# KService finds the portal's desktop file (which names the KWin interfaces
# it may use) through the XDG applications menu; Plasma ships one, this is
# the least of it.
mkdir -p "$root/etc/xdg/menus"
cat >"$root/etc/xdg/menus/applications.menu" <<'MENU'
<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN"
 "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">
<Menu>
  <Name>Applications</Name>
  <DefaultAppDirs/>
  <DefaultDirectoryDirs/>
  <Include><All/></Include>
</Menu>
MENU
echo colorprobe-kde >"$root/etc/hostname"
chroot "$root" useradd --create-home --groups video,render,input --shell /bin/bash tester
# The session: a login on tty1 as the user (logind gives it the seat and
# the VT), the shares mounted before it, the machine off after it.
cat >"$root/etc/systemd/system/colorprobe-session.service" <<'UNIT'
[Unit]
Description=The desktop checks in a KWin session
After=systemd-user-sessions.service systemd-logind.service getty-pre.target
Conflicts=getty@tty1.service

[Service]
Type=simple
User=tester
PAMName=login
TTYPath=/dev/tty1
TTYReset=yes
TTYVHangup=yes
StandardInput=tty
StandardOutput=journal+console
StandardError=journal+console
ExecStartPre=+/usr/local/sbin/colorprobe-shares
ExecStart=/usr/local/sbin/colorprobe-session
# A compositor that died says how in the kernel's log, which only root reads.
ExecStopPost=-+/bin/sh -c 'dmesg | grep -iE "segfault|traps:|general protection" >/run/colorprobe-out/crashes.txt'
ExecStopPost=+/usr/bin/systemctl poweroff --no-block

[Install]
WantedBy=multi-user.target
UNIT
cat >"$root/usr/local/sbin/colorprobe-shares" <<'SHARES'
#!/bin/sh
# The checkout at its own path, read-only, and the folder for the results.
set -e
repo=$(sed -n 's/.*colorprobe.repo=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p "$repo" /run/colorprobe-out
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose checkout "$repo"
mount -t 9p -o trans=virtio,version=9p2000.L,access=any out /run/colorprobe-out
chmod 777 /run/colorprobe-out
# The checks type on a keyboard made through uinput, as the user (group
# input): KWin takes it as a real one, through libinput.
modprobe uinput 2>/dev/null || true
if [ -e /dev/uinput ]; then
  chgrp input /dev/uinput
  chmod 660 /dev/uinput
fi
echo "colorprobe: session starting" >/dev/ttyS0
SHARES
cat >"$root/usr/local/sbin/colorprobe-session" <<'SESSION'
#!/bin/sh
repo=$(sed -n 's/.*colorprobe.repo=\([^ ]*\).*/\1/p' /proc/cmdline)
scales=$(sed -n 's/.*colorprobe.scales=\([^ ]*\).*/\1/p' /proc/cmdline)
exec "$repo/tests/e2e/linux/kde-session.sh" "$repo" /run/colorprobe-out "$scales" \
  >>/run/colorprobe-out/session.log 2>&1
SESSION
chmod 755 "$root/usr/local/sbin/colorprobe-shares" "$root/usr/local/sbin/colorprobe-session"
chroot "$root" systemctl enable colorprobe-session.service >/dev/null 2>&1
# No other login on tty1, no waiting for a network.
chroot "$root" systemctl mask getty@tty1.service serial-getty@ttyS0.service >/dev/null 2>&1
echo "/dev/vda / ext4 rw 0 1" >"$root/etc/fstab"
kernel=$(ls "$root"/boot/vmlinuz-* | tail -n1)
initrd=$(ls "$root"/boot/initrd.img-* | tail -n1)
cp "$kernel" "$image/vmlinuz"
cp "$initrd" "$image/initrd"
# The disk from the root folder itself, without mounting it.
mkfs.ext4 -q -L guest -d "$root" "$image/disk.img" 6G >"$work/mkfs.log" 2>&1 ||
  { cat "$work/mkfs.log"; exit 1; }
rm -rf "$root"
echo "image: $((SECONDS - image_started)) s, $(du -m --apparent-size "$image/disk.img" | cut -f1) MiB" \
  "apparent, $(du -m "$image/disk.img" | cut -f1) MiB on disk"

echo "$stamp" >"$image/stamp"
fi
# -- the image: to here

# One core is left to this machine; TCG gains little past six.
cores=$(nproc)
cpus=$((cores - 1))
((cpus > 6)) && cpus=6
((cpus < 1)) && cpus=1

mkdir -m 777 "$work/out"
# The guest's CPU has no AVX: with it llvmpipe runs 256-bit code, and KWin
# died in it (SIGSEGV in a rasterizer thread) once a stream started, under
# this QEMU's TCG; on SSE 4.2 alone it renders with 128-bit vectors.
boot() { # scales
  rm -rf "$work/out"/*
  qemu-system-x86_64 -accel tcg,thread=multi -cpu max,-avx,-avx2,-fma,-f16c -smp "$cpus" -m 4G \
    -display none -vga none -device virtio-gpu-pci,xres=1024,yres=768 \
    -kernel "$image/vmlinuz" -initrd "$image/initrd" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 oops=panic quiet colorprobe.repo=$repo colorprobe.scales=$1" \
    -drive "file=$image/disk.img,format=raw,if=virtio,snapshot=on" \
    -virtfs "local,path=$repo,mount_tag=checkout,security_model=none,readonly=on" \
    -virtfs "local,path=$work/out,mount_tag=out,security_model=none" \
    -nic none -serial "file:$work/serial.log" -no-reboot &
  qemu_pid=$!
}
status=0
attempts=0
while :; do
  attempts=$((attempts + 1))
  step "boot $attempts: $cpus virtual CPUs of $cores cores, 4 GiB, TCG"
  boot_started=$SECONDS
  boot "$scales"
  # The session starts within a minute, or the boot died.
  up=0
  for _ in $(seq 120); do
    grep -q "colorprobe: session starting" "$work/serial.log" 2>/dev/null && { up=1; break; }
    kill -0 "$qemu_pid" 2>/dev/null || break
    sleep 1
  done
  if [[ $up -eq 1 ]]; then
    echo "booted to the session in $((SECONDS - boot_started)) s"
    break
  fi
  kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=""
  echo "the boot died before the session:"
  grep -E 'Oops|BUG|panic|error' "$work/serial.log" | head -n 5 | sed 's/^/  /' || true
  [[ $attempts -lt 3 ]] || { echo "test-kde-vm: FAILED: three boots died"; tail -n 30 "$work/serial.log"; exit 1; }
done
# The session powers the machine off. Its budget covers the rows and the Esc
# tries on one virtual CPU (a 2-core machine).
deadline=$((SECONDS + 900))
while kill -0 "$qemu_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 1; done
if kill -0 "$qemu_pid" 2>/dev/null; then
  echo "test-kde-vm: the session did not end within 900 s"
  kill "$qemu_pid" 2>/dev/null || true
  status=1
fi
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
cat "$work/out/session.log" 2>/dev/null || { echo "test-kde-vm: no session log"; tail -n 40 "$work/serial.log"; status=1; }
sed 's/^/crash: /' "$work/out/crashes.txt" 2>/dev/null || true
for scale in ${scales//,/ }; do
  result=$(cat "$work/out/result-$scale" 2>/dev/null || echo "no result")
  [[ -f $work/out/result-$scale ]] || tail -n 20 "$work/out/kwin.log" 2>/dev/null
  echo "kde_wayland_scale$scale: $result"
  [[ $result == passed* ]] || status=1
done
result=$(cat "$work/out/result-esc" 2>/dev/null || echo "no result")
echo "kde_wayland_esc: $result"
[[ $result == passed* ]] || status=1
echo "=== KDE Plasma on Wayland in the VM: $((SECONDS - started)) s in all, $attempts boot(s)"
exit "$status"
