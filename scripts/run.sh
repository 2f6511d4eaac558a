#!/usr/bin/env bash
# Builds colorprobe (the program alone, preset linux-app) and starts it on
# this desktop.
#
# Where there is no X display (a server, a container) it shows the program on
# a virtual one instead (Xvfb with openbox): over a sample picture with known
# colour patches, in both views, saves screenshots and prints where they are.
# Only what that needs is installed first (as root; otherwise the apt-get line
# to run is printed): the compiler, CMake, Ninja and the GTK 3 and X11
# development packages, a Japanese font, and for the virtual display Xvfb,
# openbox, xdotool and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
program=$repo/build/linux-app/src/platform/gtk/colorprobe

display_works() {
  [[ -n ${DISPLAY:-} ]] || return 1
  # xdpyinfo comes with the virtual display's packages; without it, trust DISPLAY.
  command -v xdpyinfo >/dev/null || return 0
  xdpyinfo >/dev/null 2>&1
}

if [[ ${1:-} != --on-virtual-display ]]; then
  bash scripts/install-deps.sh run
  cmake --preset linux-app >/dev/null
  cmake --build --preset linux-app --target colorprobe
  if display_works; then
    echo "Starting $program"
    exec "$program"
  fi
  bash scripts/install-deps.sh display
  echo "No X display here: showing colorprobe on a virtual one (Xvfb with openbox)."
  exec tests/e2e/linux/with-x.sh bash "$0" --on-virtual-display
fi

# --- On the virtual display -------------------------------------------------
out=$repo/build/linux-app/screenshots
mkdir -p "$out"
read -r width height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
cx=$((width / 2))
cy=$((height / 2))
font=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf

# The picture: a plain background, the patch (148, 74, 74) below the centre
# where the window starts, and a patch of default mask 22 (82, 90, 140) to
# the left, where the window is moved for the last screenshot.
convert -size "${width}x${height}" xc:'#E0E0E0' \
  -fill '#944A4A' -draw "rectangle $((cx - 100)),$((cy + 120)) $((cx + 99)),$((cy + 219))" \
  -fill '#525A8C' -draw "rectangle 100,$((cy + 120)) 299,$((cy + 219))" \
  -fill black -font "$font" -pointsize 16 \
  -annotate "+$((cx - 100))+$((cy + 240))" '(148, 74, 74): mask 0' \
  -annotate "+100+$((cy + 240))" '(82, 90, 140): mask 22' \
  "$out/sample.png"
# The picture becomes the root window's background. display answers 1 even
# when it has done so.
display -window root "$out/sample.png" || true

"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$pid" | head -n1)
geometry() { xwininfo -id "$window" | awk -v key="$1" '$0 ~ key { print $NF }'; }

# Crops a region around the window and the patch below it.
shot() {
  local left=$1 top=$2 name=$3
  sleep 1  # a few 300 ms ticks
  import -window root -crop "420x330+$((left - 40))+$((top - 40))" +repage "$out/$name"
}

x=$(geometry 'Absolute upper-left X')
y=$(geometry 'Absolute upper-left Y')
shot "$x" "$y" compact.png

# Over the bare client area, right of the number, then a double click.
xdotool mousemove $((x + 30)) $((y + 10)) click --repeat 2 --delay 80 1
shot "$x" "$y" expanded.png

# Moved over the other patch, so that the strip below meets it.
xdotool windowmove "$window" 140 $((cy + 20))
x=$(geometry 'Absolute upper-left X')
y=$(geometry 'Absolute upper-left Y')
shot "$x" "$y" moved.png

echo "Screenshots of colorprobe on the sample picture:"
echo "  $out/compact.png   compact view over (148, 74, 74): shows 0"
echo "  $out/expanded.png  after a double click: the colour and the three nearest masks"
echo "  $out/moved.png     moved over (82, 90, 140): shows 22"
echo "  $out/sample.png    the picture"
