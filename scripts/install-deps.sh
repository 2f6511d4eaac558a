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
#   windows      the Windows cross builds (32- and 64-bit) and Wine
#   hardening    the sanitizer build and the fuzzers
#   screenshots  the pictures of both programs (run, display, windows, Wine's fonts)
#   package      the release archives (both programs, zip, the Debian package)
#   package-checks  the Debian package's checks (validators, lintian, manual page,
#                hardening-check, debootstrap for the install into a clean Debian 12)
#   icon         scripts/make-icon.sh (SVG renderer, .ico writer)
set -euo pipefail

set_run=(cmake ninja-build g++ pkg-config libgtk-3-dev libx11-dev libxi-dev libxext-dev
  libxrandr-dev libwayland-dev libwayland-bin wayland-protocols libpipewire-0.3-dev
  fonts-ipafont-gothic)
set_display=(xvfb xauth openbox xdotool x11-utils imagemagick)
set_linux_tests=("${set_run[@]}" "${set_display[@]}" libgtest-dev libgmock-dev
  libbenchmark-dev libxres-dev picom
  # the screen-cast portal's tests: a private session bus, PipeWire, the portal,
  # and GNOME's compositor with its portal backend
  dbus-daemon libglib2.0-bin pipewire wireplumber xdg-desktop-portal mutter
  xdg-desktop-portal-gnome)
# A Wayland desktop for the tests: headless sway with XWayland, swaybg for
# the picture under the window.
set_wayland=(sway swaybg xwayland x11-utils xdotool imagemagick)
# wine32 is needed wherever the 32-bit tests run: natively where the kernel
# runs i386 programs, otherwise under qemu-i386 (qemu-user-static, with clang
# for the small i386 library the emulated loader needs).
set_windows=(cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-x86-64-win32 wine wine32:i386
  wine64 xvfb xserver-xephyr xauth x11-utils icoutils qemu-user-static clang)
set_hardening=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev)
# fonts-wine: Wine's own fonts, for the glyphs of its caption buttons.
set_screenshots=("${set_run[@]}" "${set_display[@]}" "${set_windows[@]}" fonts-wine)
set_icon=(librsvg2-bin icoutils)
set_package=("${set_run[@]}" g++-mingw-w64-i686 g++-mingw-w64-x86-64-win32 zip dpkg-dev)
set_package_checks=(dpkg-dev desktop-file-utils appstream lintian man-db devscripts debootstrap)

sets=("$@")
[[ ${#sets[@]} -eq 0 ]] &&
  sets=(run display linux-tests wayland windows hardening screenshots package package-checks icon)

packages=()
for s in "${sets[@]}"; do
  var="set_${s//-/_}[@]"
  if ! declare -p "set_${s//-/_}" >/dev/null 2>&1; then
    echo "install-deps: unknown set '$s' (run, display, linux-tests, wayland, windows, hardening," \
      "screenshots, package, package-checks, icon)" >&2
    exit 2
  fi
  packages+=("${!var}")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

needs_i386=0
for p in "${packages[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

add_i386=0
if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=1
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Run as root:" >&2
  [[ $add_i386 -eq 1 ]] && echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

# Installing qemu-user-static can register its emulators with binfmt_misc at
# once: through binfmt-support's update-binfmts, or through systemd's trigger
# on /usr/lib/binfmt.d where systemd-binfmt is running. Neither covers i386
# on an x86-64 host, and the tests need none of them: the registrations the
# install adds now are taken back, so binfmt_misc is left as it was found.
# (Debian's files for them stay, as the package ships them.)
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entries() {
  if mountpoint -q "$binfmt"; then
    find "$binfmt" -mindepth 1 -maxdepth 1 ! -name register ! -name status -printf '%f\n' | sort
  fi
}
before=$(binfmt_entries)

echo "Installing: ${missing[*]}"
[[ $add_i386 -eq 1 ]] && dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

for added in $(comm -13 <(echo "$before") <(binfmt_entries)); do
  if [[ $added == qemu-* ]]; then
    echo "install-deps: taking back the binfmt_misc entry $added that the install registered"
    echo -1 >"$binfmt/$added" || echo "install-deps: could not remove $binfmt/$added" >&2
  fi
done
