#!/usr/bin/env bash
# Installs what a job needs on Debian 12, when missing. As root it runs
# apt-get; otherwise it prints the lines to run and stops.
#
#   install-deps.sh [set...]    with no set: all of them
#
# Sets:
#   run          build the Linux program and run it on this desktop
#   display      a virtual display to show it on (Xvfb, openbox, xdotool,
#                ImageMagick for screenshots)
#   linux-tests  the Linux build with its tests and benchmarks
#   wayland      the Wayland end-to-end tests and benchmark (sway, XWayland)
#   desktops     the desktops the Linux program is measured on, besides
#                openbox, picom, mutter and sway (Xfce's and KDE Plasma's
#                window managers), and the locale sources for a German locale
#   windows      the Windows cross builds (32- and 64-bit) and Wine
#   hardening    the sanitizer build and the fuzzers
#   screenshots  the pictures of both programs (run, display, windows, Wine's fonts)
#   package      the release archives (both programs, zip, the Debian package)
#   package-checks  the Debian package's checks (validators, lintian, manual page,
#                hardening-check, debootstrap for the install into a clean Debian 12)
#   icon         scripts/make-icon.sh (SVG renderer, .ico writer)
#   vm           a virtual machine for the desktops that need a GPU (KDE Plasma
#                on Wayland): QEMU's x86 system emulator and debootstrap for its disk
#   newcomer     scripts/test-newcomer.sh: debootstrap and git for the fresh
#                root, the displays and tools it runs the program on, and OCR
#                (with Japanese) to read the pictures run.sh takes
#   emulator     qemu-user from bookworm-backports where this kernel does not
#                run i386 programs (part of windows)
set -euo pipefail

set_run=(cmake ninja-build g++ pkg-config libgtk-3-dev libx11-dev libxi-dev libxext-dev
  libxrandr-dev libwayland-dev libwayland-bin wayland-protocols libpipewire-0.3-dev
  libportal-dev fonts-ipafont-gothic)
set_display=(xvfb xauth openbox xdotool x11-utils imagemagick)
set_linux_tests=("${set_run[@]}" "${set_display[@]}" libgtest-dev libgmock-dev
  libbenchmark-dev libxres-dev picom
  # the check of the docs' links (scripts/check-docs.pl)
  perl
  # the screen-cast portal's tests: a private session bus, PipeWire, the portal,
  # and GNOME's compositor with its portal backend
  dbus-daemon libglib2.0-bin pipewire wireplumber xdg-desktop-portal mutter
  xdg-desktop-portal-gnome)
# A Wayland desktop for the tests: headless sway with XWayland, swaybg for
# the picture under the window, grim for the compositor's own picture of
# the screen (what is on top where).
set_wayland=(sway swaybg xwayland x11-utils xdotool imagemagick grim)
# xfconf: xfwm4 reads its settings through xfconfd on the session bus;
# kwin-style-breeze: the frame (and shadow) KWin draws by default;
# xwayland: mutter's X server for X programs on its Wayland desktop.
set_desktops=(xfwm4 xfconf kwin-x11 kwin-style-breeze locales xwayland dbus-daemon)
# wine32 is needed wherever the 32-bit tests run: natively where the kernel
# runs i386 programs, otherwise under qemu-i386 (see emulator below). Wine
# reads the displays of the two-display session from Xinerama, with the
# library of its own architecture (a recommendation of libwine, so named).
set_windows=(cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-x86-64-win32 wine wine32:i386
  wine64 libxinerama1 libxinerama1:i386 xvfb xserver-xephyr xauth x11-utils icoutils)
set_hardening=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev)
# fonts-wine: Wine's own fonts, for the glyphs of its caption buttons.
set_screenshots=("${set_run[@]}" "${set_display[@]}" "${set_windows[@]}" fonts-wine)
set_icon=(librsvg2-bin icoutils)
# qemu-system-x86: the machine (TCG, a virtio GPU without virgl);
# e2fsprogs: mkfs.ext4 -d makes the guest's disk from a root folder without
# mounting it; debootstrap: that root.
set_vm=(qemu-system-x86 qemu-utils e2fsprogs debootstrap)
set_newcomer=(debootstrap git "${set_display[@]}" tesseract-ocr tesseract-ocr-jpn)
set_emulator=()
set_package=("${set_run[@]}" g++-mingw-w64-i686 g++-mingw-w64-x86-64-win32 zip dpkg-dev)
set_package_checks=(dpkg-dev desktop-file-utils appstream lintian man-db devscripts debootstrap)

sets=("$@")
[[ ${#sets[@]} -eq 0 ]] &&
  sets=(run display linux-tests wayland desktops windows hardening screenshots package package-checks
    icon)

packages=()
for s in "${sets[@]}"; do
  var="set_${s//-/_}[@]"
  if ! declare -p "set_${s//-/_}" >/dev/null 2>&1; then
    echo "install-deps: unknown set '$s' (run, display, linux-tests, wayland, desktops, windows, hardening," \
      "screenshots, package, package-checks, icon, newcomer, vm, emulator)" >&2
    exit 2
  fi
  packages+=("${!var}")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u | sed '/^$/d')

needs_i386=0
for p in "${packages[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

# Where the kernel cannot execute i386 programs, Wine's 32-bit loader runs
# under qemu-i386 user emulation (scripts/test-windows.sh). Debian 12's qemu
# (7.2) crashes Wine's own processes there; qemu 10 runs the whole suite. It
# comes from bookworm-backports, on the mirror apt already uses, and only
# qemu-user is taken from there (its emulators are statically linked).
emulator=qemu-user
emulator_suite=bookworm-backports
emulator_min_version=1:10

. "$(dirname "$0")/kernel-i386.sh"
. "$(dirname "$0")/apt-sources.sh"

emulator_ok() {
  local status version
  status=$(dpkg-query -W -f='${Status}' "$emulator" 2>/dev/null || true)
  version=$(dpkg-query -W -f='${Version}' "$emulator" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] &&
    dpkg --compare-versions "$version" ge "$emulator_min_version"
}

needs_emulator=0
if [[ " ${sets[*]} " == *" windows "* || " ${sets[*]} " == *" emulator "* ]] && ! emulator_ok; then
  # COLORPROBE_KERNEL_RUNS_I386=no answers for the kernel (for the tests of
  # this script, on kernels that run i386 programs).
  i386=0
  if [[ ${COLORPROBE_KERNEL_RUNS_I386:-} == no ]]; then i386=1; else kernel_runs_i386 || i386=$?; fi
  if [[ $i386 -eq 1 ]]; then
    needs_emulator=1
  elif [[ $i386 -eq 2 ]]; then
    echo "install-deps: could not run a program in any temporary folder (mounted noexec?), so" \
      "whether this kernel runs i386 programs is not known: $emulator is not installed" >&2
  fi
fi

[[ ${#missing[@]} -eq 0 && $needs_emulator -eq 0 ]] && exit 0

add_i386=0
if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=1
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Run as root:" >&2
  [[ $add_i386 -eq 1 ]] && echo "  dpkg --add-architecture i386 && apt-get update" >&2
  [[ ${#missing[@]} -gt 0 ]] &&
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
  [[ $needs_emulator -eq 1 ]] &&
    echo "  (add $emulator_suite to apt's sources from the Debian entry, apt-get update)" \
      "apt-get install -y --no-install-recommends -t $emulator_suite $emulator" >&2
  exit 1
fi

# Installing qemu can register its emulators with binfmt_misc at once:
# through binfmt-support's update-binfmts, or through systemd's trigger on
# /usr/lib/binfmt.d where systemd-binfmt is running (qemu-user-binfmt, if it
# comes along). The tests need none of them (scripts/test-windows.sh makes
# its own for the run): the registrations the install adds now are taken
# back, so binfmt_misc is left as it was found. (Debian's files for them
# stay, as the package ships them.)
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entries() {
  if mountpoint -q "$binfmt"; then
    find "$binfmt" -mindepth 1 -maxdepth 1 ! -name register ! -name status -printf '%f\n' | sort
  fi
}
before=$(binfmt_entries)

installing=("${missing[@]}")
[[ $needs_emulator -eq 1 ]] && installing+=("$emulator from $emulator_suite")
echo "Installing: ${installing[*]}"
[[ $add_i386 -eq 1 ]] && dpkg --add-architecture i386
# bookworm-backports, unless apt has it: a copy of the Debian entry (its
# URIs, options or other fields) with that suite, in the same format, as
# sources.list.d/debian-backports.list or .sources.
[[ $needs_emulator -eq 1 ]] && apt_add_suite "$emulator_suite" bookworm debian-backports main
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -q
[[ ${#missing[@]} -gt 0 ]] &&
  apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
if [[ $needs_emulator -eq 1 ]]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
    -t "$emulator_suite" "$emulator"
  emulator_ok || {
    echo "install-deps: $emulator $emulator_min_version or later is needed, got" \
      "$(dpkg-query -W -f='${Version}' "$emulator" 2>/dev/null || echo none)" >&2
    exit 1
  }
fi

for added in $(comm -13 <(echo "$before") <(binfmt_entries)); do
  if [[ $added == qemu-* ]]; then
    echo "install-deps: taking back the binfmt_misc entry $added that the install registered"
    echo -1 >"$binfmt/$added" || echo "install-deps: could not remove $binfmt/$added" >&2
  fi
done
