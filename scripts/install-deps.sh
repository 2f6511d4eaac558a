#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when missing. As root
# it runs apt-get; otherwise it prints the line to run and stops.
set -euo pipefail

packages=(
  # core, Linux build and tests
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libx11-dev libxi-dev libxext-dev libxres-dev
  xvfb xauth openbox xdotool x11-utils fonts-ipafont-gothic imagemagick
  # Windows cross builds (32- and 64-bit) and their tests under Wine. wine32
  # is harmless where the kernel cannot run i386 programs, needed where it can.
  g++-mingw-w64-i686 g++-mingw-w64-x86-64-win32 wine wine32:i386 wine64
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
)

needs_i386=0
for p in "${packages[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Run as root:" >&2
  [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386 &&
    echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
