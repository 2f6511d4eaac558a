#!/usr/bin/env bash
# Renders the program's icon from its sources in assets/icon/ and writes the
# committed outputs beside them:
#   colorprobe-<size>.png  for 16, 24, 32, 48 and 256 px (the Linux window
#                          icon and the release archive)
#   colorprobe.ico         the same sizes in one Windows icon (the first icon
#                          resource of ColorProbe.exe)
# 16 px comes from the pixel-drawn colorprobe-16.svg, the others from
# colorprobe.svg. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
# Run it after changing a source, and commit what it writes.
set -euo pipefail
cd "$(dirname "$0")/../assets/icon"

for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null ||
    { echo "make-icon: $tool is missing (apt-get install librsvg2-bin icoutils)" >&2; exit 1; }
done

sizes=(16 24 32 48 256)
pngs=()
for size in "${sizes[@]}"; do
  source=colorprobe.svg
  [[ -f colorprobe-$size.svg ]] && source=colorprobe-$size.svg
  rsvg-convert --width "$size" --height "$size" --format png "$source" \
    --output "colorprobe-$size.png"
  pngs+=("colorprobe-$size.png")
done

# 256 px is kept as PNG inside the .ico, as Windows does; the smaller sizes as
# 32-bit bitmaps, which every loader reads.
icotool --create --output colorprobe.ico \
  colorprobe-16.png colorprobe-24.png colorprobe-32.png colorprobe-48.png \
  --raw colorprobe-256.png
echo "make-icon: wrote ${pngs[*]} colorprobe.ico in assets/icon"
