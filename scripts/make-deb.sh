#!/usr/bin/env bash
# Makes the Debian package of the Linux program from a built colorprobe and
# the files of this source tree (packaging/linux, assets/icon, docs):
#
#   make-deb.sh <colorprobe program> <output folder>
#
# writes <output folder>/colorprobe_<version>_<arch>.deb and prints its path.
# The dependencies are what dpkg-shlibdeps finds the program linked against.
# The package is the same for the same program and tree: every file carries
# SOURCE_DATE_EPOCH (the last commit's time when it is not set), root owns
# everything, and the data is compressed by one thread.
set -euo pipefail
program=$(realpath "$1")
out=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)

id=io.github.colorprobe.ColorProbe
maintainer="ColorProbe project <colorprobe@users.noreply.github.com>"
version=$(sed -n 's/^project(colorprobe VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "make-deb: no VERSION in project() of CMakeLists.txt" >&2; exit 1; }
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
arch=$(dpkg --print-architecture)
day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

work=$(mktemp -d /tmp/colorprobe-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps wants a source tree's layout: debian/control and the
# package's files in debian/<package>.
pkg=$work/debian/colorprobe
mkdir -p "$pkg/DEBIAN"
printf 'Source: colorprobe\n\nPackage: colorprobe\nArchitecture: any\n' >"$work/debian/control"

# The files with @VERSION@, @DATE@ and the rest filled in.
fill() {
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$day/g" -e "s/@MAINTAINER@/$maintainer/g" \
    -e "s/@RFC2822DATE@/$(date -u -R -d "@$SOURCE_DATE_EPOCH")/g" "$1"
}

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
fill "$root/packaging/linux/colorprobe.1" | gzip -9 -n >"$pkg/usr/share/man/man1/colorprobe.1.gz"

doc=$pkg/usr/share/doc/colorprobe
mkdir -p "$doc/images"
install -m 644 "$root/packaging/linux/copyright" "$doc/copyright"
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
 ColorProbe is a tiny always-on-top window for an X11 desktop. Every 300 ms
 it reads the screen just below its left edge, samples the first thing there
 that differs from the background and shows the number (0 to 29) of the
 nearest of 30 reference colours, the masks. Pressing Esc in any application
 teaches the last sample to a mask. The interface is Japanese.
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
