#!/usr/bin/env bash
# Builds the Linux program for the Debian package and makes the package from
# it and the files of this source tree (packaging/linux, assets/icon, docs):
#
#   make-deb.sh <build folder> <output folder>
#
# configures and builds the program in <build folder>, writes
# <output folder>/colorprobe_<version>_<arch>.deb and prints its path.
#
# The program is built as Debian builds its packages: with the flags of
# dpkg-buildflags and every hardening (fortify, stack protector, stack
# clash, control flow, RELRO, BIND_NOW, PIE), and with
# COLORPROBE_MASKS_IN_USER_FOLDER, so that the installed program keeps the
# masks in the user's folder whoever runs it.
# The Maintainer is DEBFULLNAME <DEBEMAIL>, as Debian's own tools take them
# (DEBEMAIL may be "Name <address>"; EMAIL when DEBEMAIL is unset); without
# them the package says it is a local build.
# The dependencies are what dpkg-shlibdeps finds the program linked against.
# The package is the same for the same tree: every file carries
# SOURCE_DATE_EPOCH (the last commit's time when it is not set), root owns
# everything, and the data is compressed by one thread.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
out=$(realpath "$2")

id=io.github.colorprobe.ColorProbe
email=${DEBEMAIL:-${EMAIL:-}}
name=${DEBFULLNAME:-${NAME:-}}
if [[ $email =~ ^(.*[^[:space:]])[[:space:]]*\<([^>]*)\>$ ]]; then
  [[ -n $name ]] || name=${BASH_REMATCH[1]}
  email=${BASH_REMATCH[2]}
fi
if [[ -z $name || -z $email ]]; then
  # .invalid is reserved for names that reach no one (RFC 2606).
  name="colorprobe local build"
  email="local-build@localhost.invalid"
  echo "make-deb: DEBFULLNAME and DEBEMAIL are not set: Maintainer is $name <$email>" >&2
fi
maintainer="$name <$email>"
version=$(sed -n 's/^project(colorprobe VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "make-deb: no VERSION in project() of CMakeLists.txt" >&2; exit 1; }
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
arch=$(dpkg --print-architecture)
day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

# No build type's flags: dpkg-buildflags' alone. CMake reads no CPPFLAGS, so
# they go with the compilers' flags. They are asked from the source tree,
# which the file-prefix map then takes out of the program. Debian 12's dpkg
# does not know the stack clash and control-flow protections yet (later ones
# add them with hardening=+all on amd64): they are appended as a package's
# maintainer appends flags.
protections="-fstack-clash-protection -fcf-protection"
buildflag() {
  (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_APPEND="$protections" \
    DEB_CXXFLAGS_MAINT_APPEND="$protections" dpkg-buildflags --get "$1")
}
cppflags=$(buildflag CPPFLAGS)
mkdir -p "$build"
{
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCOLORPROBE_BACKEND=gtk \
    -DCOLORPROBE_TESTS=OFF -DCOLORPROBE_BENCH=OFF -DCOLORPROBE_MASKS_IN_USER_FOLDER=ON \
    "-DCMAKE_C_FLAGS=$(buildflag CFLAGS) $cppflags" "-DCMAKE_CXX_FLAGS=$(buildflag CXXFLAGS) $cppflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(buildflag LDFLAGS)" &&
    cmake --build "$build" -j2 --target colorprobe
} >"$build/make-deb.log" 2>&1 || { cat "$build/make-deb.log" >&2; exit 1; }
program=$build/src/platform/gtk/colorprobe

work=$(mktemp -d /tmp/colorprobe-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps wants a source tree's layout: debian/control and the
# package's files in debian/<package>.
pkg=$work/debian/colorprobe
mkdir -p "$pkg/DEBIAN"
printf 'Source: colorprobe\n\nPackage: colorprobe\nArchitecture: any\n' >"$work/debian/control"

# The files with @VERSION@, @DATE@ and the rest filled in. The values reach
# perl through its environment, never as program text: a name may hold any
# character, "&", "/" and "\" included.
fill() {
  fill_VERSION=$version fill_DATE=$day fill_MAINTAINER=$maintainer \
    fill_RFC2822DATE=$(date -u -R -d "@$SOURCE_DATE_EPOCH") fill_COPYRIGHT=$copyright \
    perl -pe 's/\@(VERSION|DATE|MAINTAINER|RFC2822DATE|COPYRIGHT)\@/$ENV{"fill_$1"}/g' "$1"
}
copyright=$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")

install -D -m 755 "$program" "$pkg/usr/bin/colorprobe"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/colorprobe"
install -D -m 644 "$root/packaging/linux/$id.desktop" "$pkg/usr/share/applications/$id.desktop"
mkdir -p "$pkg/usr/share/metainfo"
fill "$root/packaging/linux/$id.metainfo.xml" >"$pkg/usr/share/metainfo/$id.metainfo.xml"

# Every rendered size of the icon, and its drawing for any other size.
icons=$pkg/usr/share/icons/hicolor
for png in "$root"/assets/icon/colorprobe-[0-9]*.png; do
  size=${png##*-}
  size=${size%.png}
  install -D -m 644 "$png" "$icons/${size}x$size/apps/colorprobe.png"
done
install -D -m 644 "$root/assets/icon/colorprobe.svg" "$icons/scalable/apps/colorprobe.svg"

mkdir -p "$pkg/usr/share/man/man1"
# The options from the program's own table, as --help lists them.
perl "$root/scripts/option-list.pl" man >"$work/options.roff"
fill "$root/packaging/linux/colorprobe.1" | sed -e "/^@OPTIONS@\$/{r $work/options.roff" -e 'd}' |
  gzip -9 -n >"$pkg/usr/share/man/man1/colorprobe.1.gz"

doc=$pkg/usr/share/doc/colorprobe
mkdir -p "$doc/images"
# The licence as LICENSE words it: its copyright line, and its text as the
# last paragraph, indented, with "." for the empty lines.
{
  fill "$root/packaging/linux/copyright"
  sed -n '/^Permission/,$p' "$root/LICENSE" | sed -e 's/^$/./' -e 's/^/ /'
} >"$doc/copyright"
fill "$root/packaging/linux/changelog.in" | gzip -9 -n >"$doc/changelog.gz"
install -m 644 "$root/docs/使い方.md" "$doc/"
install -m 644 "$root"/docs/images/*.png "$doc/images/"

depends=$(cd "$work" && dpkg-shlibdeps -O "$pkg/usr/bin/colorprobe")
depends=${depends#shlibs:Depends=}
[[ -n $depends ]] || { echo "make-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# As dpkg-gencontrol counts: kibibytes per file, rounded up, and one per
# folder.
installed_size=$(cd "$pkg" && find . -path ./DEBIAN -prune -o \( -type f -printf '%s\n' \) -o \
  \( -type d -printf '1024\n' \) | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')

cat >"$pkg/DEBIAN/control" <<CONTROL
Package: colorprobe
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Section: graphics
Priority: optional
Description: name the reference colour nearest to the colour below a window
 ColorProbe is a tiny always-on-top window. Every 300 ms it reads the screen
 just below its left edge, samples the first thing there that differs from
 the background and shows the number (0 to 29) of the nearest of 30
 reference colours, the masks. Pressing Esc in any application teaches the
 last sample to a mask. It runs on X11 desktops and, through XWayland, on
 Wayland desktops. The interface is Japanese.
CONTROL
(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort |
  xargs -d '\n' md5sum) >"$pkg/DEBIAN/md5sums"

find "$pkg" -type d -exec chmod 755 {} +
find "$pkg" -type f -exec chmod 644 {} +
chmod 755 "$pkg/usr/bin/colorprobe"
find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb=$out/colorprobe_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$pkg" "$deb" >/dev/null
echo "$deb"
