#!/usr/bin/env bash
# Builds the release archives from a clean copy of the last commit and
# writes them to dist/:
#   ColorProbe-<version>-windows-x86.zip      32-bit ColorProbe.exe, the guide as 使い方.txt, LICENSE
#   ColorProbe-<version>-windows-x64.zip      the same, 64-bit
#   colorprobe-<version>-linux-x86_64.tar.gz  the program, a .desktop file, the icons, the guide, LICENSE
#   colorprobe_<version>_amd64.deb            the program built for the Debian package (make-deb.sh)
#   SHA256SUMS
# <version> is the CMake project version. Uncommitted changes are left out.
#
# The same commit gives byte-identical archives: the builds map the source
# folder away and put no time stamps in the executables, and the archives
# hold their files in name order with the commit's time, fixed owners and
# fixed permissions.
#
#   package.sh            build and write dist/
#   package.sh --twice    do it twice from two copies and compare SHA256SUMS
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [[ ${1:-} == --twice ]]; then
  bash "$0"
  first=$(cat dist/SHA256SUMS)
  bash "$0"
  if [[ $first == "$(cat dist/SHA256SUMS)" ]]; then
    echo "reproducible: two builds gave the same SHA256SUMS"
    exit 0
  fi
  echo "NOT reproducible. First build:" >&2
  echo "$first" >&2
  echo "Second build:" >&2
  cat dist/SHA256SUMS >&2
  exit 1
fi

bash scripts/install-deps.sh package

version=$(sed -n 's/^project(colorprobe VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package: no VERSION in project() of CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8
umask 022

work=$(mktemp -d /tmp/colorprobe-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src"
git archive --format=tar HEAD | tar -x -C "$src"

icon_sizes=(16 24 32 48 256)
for size in "${icon_sizes[@]}"; do
  [[ -f $src/assets/icon/colorprobe-$size.png ]] ||
    { echo "package: assets/icon/colorprobe-$size.png is not in the last commit" >&2; exit 1; }
done

# Builds one preset's program from the clean copy: no tests or benchmarks,
# no trace of the copy's path.
build() {
  local preset=$1 target=$2
  shift 2
  cmake -S "$src" --preset "$preset" -DCMAKE_BUILD_TYPE=Release -DCOLORPROBE_TESTS=OFF \
    -DCOLORPROBE_BENCH=OFF -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src=." "$@" \
    >"$work/$preset.log" 2>&1
  cmake --build "$src/build/$preset" -j2 --target "$target" >>"$work/$preset.log" ||
    { cat "$work/$preset.log" >&2; exit 1; }
}
(
  cd "$src"
  build linux-app colorprobe
  for preset in mingw-i686 mingw-x86_64; do
    build "$preset" ColorProbe -DCOLORPROBE_WINE_TESTS=OFF \
      -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp
  done
)
# Without the debugging data of the tool chain's static libraries.
strip --strip-all "$src/build/linux-app/src/platform/gtk/colorprobe"
i686-w64-mingw32-strip --strip-all "$src/build/mingw-i686/src/platform/win32/ColorProbe.exe"
x86_64-w64-mingw32-strip --strip-all "$src/build/mingw-x86_64/src/platform/win32/ColorProbe.exe"

# Sets every file's time and permissions: 755 for folders and programs, 644
# for the rest.
normalise() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  find "$1" -type f \( -name colorprobe -o -name '*.exe' \) -exec chmod 755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

stage=$work/stage
mkdir -p "$stage"
# The guide for Windows: a text file Notepad opens as UTF-8, with Windows
# line ends.
guide_txt() { printf '\xef\xbb\xbf' >"$1" && sed 's/$/\r/' "$src/docs/使い方.md" >>"$1"; }

windows_zip() {
  local arch=$1 preset=$2
  local name=ColorProbe-$version-windows-$arch
  local dir=$stage/$name
  mkdir -p "$dir/images"
  cp "$src/build/$preset/src/platform/win32/ColorProbe.exe" "$dir/"
  guide_txt "$dir/使い方.txt"
  # Notepad's line ends, as the guide's.
  sed 's/$/\r/' "$src/LICENSE" >"$dir/LICENSE.txt"
  cp "$src"/docs/images/*.png "$dir/images/"
  normalise "$dir"
  # -X: no owners or extra times; -UN=UTF8: the guide's name as UTF-8, flagged so.
  (cd "$stage" && find "$name" -type f | sort | zip -X -D -q -UN=UTF8 -@ "$work/$name.zip")
}

linux_tar() {
  local name=colorprobe-$version-linux-x86_64
  local dir=$stage/$name
  mkdir -p "$dir/images"
  cp "$src/build/linux-app/src/platform/gtk/colorprobe" "$dir/"
  cp "$src/packaging/linux/io.github.colorprobe.ColorProbe.desktop" "$src/docs/使い方.md" \
    "$src/LICENSE" "$dir/"
  cp "$src"/docs/images/*.png "$dir/images/"
  for size in "${icon_sizes[@]}"; do
    mkdir -p "$dir/icons/hicolor/${size}x$size/apps"
    cp "$src/assets/icon/colorprobe-$size.png" "$dir/icons/hicolor/${size}x$size/apps/colorprobe.png"
  done
  normalise "$dir"
  (cd "$stage" && tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner --format=gnu -cf - "$name") | gzip -9 -n >"$work/$name.tar.gz"
}

windows_zip x86 mingw-i686
windows_zip x64 mingw-x86_64
linux_tar
# The package script of the exported commit, not of the working tree. It
# builds the program once more, as Debian builds packages.
bash "$src/scripts/make-deb.sh" "$src/build/deb" "$work" >/dev/null

rm -rf dist
mkdir -p dist
cp "$work"/*.zip "$work"/*.tar.gz "$work"/*.deb dist/
(cd dist && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
echo "dist/ (version $version, commit $(git rev-parse --short HEAD)):"
cat dist/SHA256SUMS
