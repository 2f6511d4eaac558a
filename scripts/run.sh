#!/usr/bin/env bash
# Builds colorprobe (the program alone, preset linux-app) and starts it on
# this desktop, where it runs until its window is closed.
#
# Where there is no X display (a server, a container) it shows the program on
# a virtual one instead (Xvfb with openbox): over a sample picture with known
# colour patches, in both views, saves screenshots and names them at the end.
# Every click and move there takes its place from the window as X gives it
# (its place and size) and from the frame the window says it draws
# (_COLORPROBE_FRAME: the title bar, whose right end is the close box).
#
# Only what that needs is installed first (as root; otherwise the one
# apt-get line to run as root is printed, for the build and, where there is
# no display, the virtual display too): see the sets run and display of
# scripts/install-deps.sh.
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
  sets=(run)
  display_works || sets+=(display)
  bash scripts/install-deps.sh "${sets[@]}"
  cmake --preset linux-app >/dev/null
  cmake --build --preset linux-app --target colorprobe
  if display_works; then
    echo "Starting $program (it runs until its window is closed)"
    exec "$program"
  fi
  echo "No X display here: showing colorprobe on a virtual one (Xvfb with openbox)."
  exec tests/e2e/linux/with-x.sh bash "$0" --on-virtual-display
fi

# --- On the virtual display -------------------------------------------------
source scripts/children.sh
out=$repo/build/linux-app/screenshots
mkdir -p "$out"
read -r width height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
cx=$((width / 2))
cy=$((height / 2))
font=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf

# The picture: a plain background, the patch (148, 74, 74) below the centre
# where the window starts, and a patch of default mask 22 (82, 90, 140) to
# the left, where the window is moved for the last screenshot.
first=($((cx - 100)) $((cy + 120)) $((cx + 99)) $((cy + 219)))
second=(100 $((cy + 120)) 299 $((cy + 219)))
convert -size "${width}x${height}" xc:'#E0E0E0' \
  -fill '#944A4A' -draw "rectangle ${first[0]},${first[1]} ${first[2]},${first[3]}" \
  -fill '#525A8C' -draw "rectangle ${second[0]},${second[1]} ${second[2]},${second[3]}" \
  -fill black -font "$font" -pointsize 16 \
  -annotate "+${first[0]}+$((first[3] + 21))" '(148, 74, 74): mask 0' \
  -annotate "+${second[0]}+$((second[3] + 21))" '(82, 90, 140): mask 22' \
  "$out/sample.png"
# The picture becomes the root window's background. display answers 1 even
# when it has done so.
display -window root "$out/sample.png" || true

# A copy of its own in a folder of its own, so that the mask file it keeps
# does not land beside the build.
work=$(mktemp -d)
cp "$program" "$work/"
pid=
trap 'stop_child "$pid"; rm -rf "$work"' EXIT
"$work/colorprobe" 2>/dev/null &
pid=$!

# The window went away: said in one sentence, with what the program said.
gone() {
  local status=running
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    status="status $status"
  fi
  echo "run: colorprobe's window went away $1 (the program: $status)." >&2
  exit 1
}

window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n1) ||
  true
[[ -n $window ]] || gone "before it was shown"

# The window's rectangle, its client area and its close box on the screen.
source scripts/window-place.sh
read_place() {
  local said
  said=$(window_place "$window" 2>"$work/place") || {
    if ! kill -0 "$pid" 2>/dev/null || grep -q 'is gone' "$work/place"; then gone "$1"; fi
    echo "run: $(cat "$work/place")" >&2
    exit 1
  }
  # (The close box, the last four, is not for clicks here.)
  read -r left top outer_width outer_height client_left client_top client_width client_height \
    _ <<<"$said"
}

# Crops the window and the patch below it, with a margin, once the probe
# has had a few of its 300 ms ticks.
shot() { # name patch-left patch-top patch-right patch-bottom
  local name=$1 l=$2 t=$3 r=$4 b=$(($5 + 26))  # and the patch's caption
  sleep 1
  read_place "before the picture $name"
  ((left < l)) && l=$left
  ((top < t)) && t=$top
  ((left + outer_width > r)) && r=$((left + outer_width))
  ((top + outer_height > b)) && b=$((top + outer_height))
  l=$((l < 20 ? 0 : l - 20)) t=$((t < 20 ? 0 : t - 20))
  import -window root -crop "$((r - l + 20))x$((b - t + 20))+$l+$t" +repage "$out/$name"
}

read_place "before the first picture"
shot compact.png "${first[@]}"
compact_width=$outer_width

# A double click into the client area, right of the mask number and above
# the counter: the title bar is not for it, and in the compact view its
# right half is the close box.
xdotool mousemove $((client_left + client_width * 3 / 4)) $((client_top + client_height / 8)) \
  click --repeat 2 --delay 80 1 2>/dev/null || gone "at the double click"
# The pointer off the window, so the picture shows it plain.
xdotool mousemove 0 0
for _ in $(seq 30); do
  read_place "after the double click"
  ((outer_width > compact_width)) && break
  sleep 0.1
done
((outer_width > compact_width)) ||
  { echo "run: the double click left the window in its compact view" >&2; exit 1; }
shot expanded.png "${first[@]}"

# Moved over the other patch, with the strip below the window meeting it a
# few rows down.
xdotool windowmove "$window" $((second[0] + 40)) $((second[1] - outer_height - 10)) 2>/dev/null ||
  gone "at the move"
for _ in $(seq 30); do
  read_place "after the move"
  ((left == second[0] + 40)) && break
  sleep 0.1
done
((left == second[0] + 40)) || { echo "run: the window did not move where it was asked to" >&2; exit 1; }
shot moved.png "${second[@]}"
kill -0 "$pid" 2>/dev/null || gone "after the last picture"

echo "Screenshots of colorprobe on the sample picture:"
echo "  $out/compact.png   compact view over (148, 74, 74): shows 0"
echo "  $out/expanded.png  after a double click: the colour 004A4A94(148,74,74) and the three nearest masks"
echo "  $out/moved.png     expanded, moved over (82, 90, 140): shows 22"
echo "  $out/sample.png    the picture"
