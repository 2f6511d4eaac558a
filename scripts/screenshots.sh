#!/usr/bin/env bash
# Takes the pictures of the README and the user guide, in docs/images/:
#   linux-compact.png, linux-expanded.png, linux-prompt.png      (GTK, Xvfb + openbox)
#   windows-compact.png, windows-expanded.png, windows-prompt.png (ColorProbe.exe, 64-bit, Wine)
# Each shows the window over a patch of (148, 74, 74), default mask 0, with
# a caption naming the patch's colour and the number the window should show.
#
#   screenshots.sh [linux|windows]    with no argument: both
#
# Every display, window manager and Wine server it starts is ended on the
# way out; Wine runs in a prefix of its own under /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/children.sh
out=$repo/docs/images
font=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
# The patch, its colour as the window reads it, and the mask it is nearest to.
patch_hex=944A4A
caption_en='patch (148, 74, 74)  →  expected number: 0'
caption_ja='下の色 (148, 74, 74)  →  表示される番号: 0'
desktop=1024x768

# Crops a screenshot to a rectangle and adds the caption below it.
#   crop_caption <screenshot> <left> <top> <right> <bottom> <out> <line>
crop_caption() {
  local shot=$1 left=$2 top=$3 right=$4 bottom=$5 dest=$6 line=$7
  # Wide enough for the caption.
  local short=$((560 - (right - left)))
  if ((short > 0)); then
    left=$((left - short / 2))
    right=$((left + 560))
  fi
  convert "$shot" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
    -background white -gravity south -splice 0x64 -font "$font" -pointsize 14 -fill black \
    -annotate +0+43 "$line" -annotate +0+24 "$caption_en" -annotate +0+5 "$caption_ja" \
    -bordercolor '#808080' -border 1 -strip "$dest"
}

# --- Linux: colorprobe on a virtual display with openbox ---------------------
# Runs as a process of its own, on the display with-x.sh made.
linux_on_display() {
  # Globals: the exit trap needs them.
  work=$(mktemp -d)
  pid=
  trap 'stop_child "$pid"; rm -rf "$work"' EXIT
  read -r width height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
  local cx=$((width / 2)) cy=$((height / 2))
  # The background: plain grey, the patch below where the window starts.
  # Below the expanded window too, so the strip starts on the background.
  local px=$((cx - 100)) py=$((cy + 80))
  convert -size "${width}x${height}" xc:'#E0E0E0' -fill "#$patch_hex" \
    -draw "rectangle $px,$py $((px + 199)),$((py + 99))" "$work/background.png"
  display -window root "$work/background.png" || true  # answers 1 when it has done it

  # A copy of its own, so the mask file it keeps does not land in the build.
  cp build/linux-app/src/platform/gtk/colorprobe "$work/"
  "$work/colorprobe" &
  pid=$!
  local window
  window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$pid" | head -n1)

  # The outer rectangle of a window: left top right bottom.
  # (xwininfo: xdotool's geometry counts the frame twice.) The probe window
  # draws its own frame and asks for none, so its extents are 0 or absent;
  # the prompt keeps the window manager's frame.
  outer() {
    local id=$1 x y w h fl fr ft fb
    read -r x y w h < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $NF }
      /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF }
      END { print x, y, w, h }')
    read -r fl fr ft fb < <(xprop -id "$id" _NET_FRAME_EXTENTS | tr -d ',' |
      awk '/=/ { print $3, $4, $5, $6; next } { print 0, 0, 0, 0 }')
    echo $((x - fl)) $((y - ft)) $((x + w + fr)) $((y + h + fb))
  }
  shot() {
    local name=$1 line=$2
    shift 2
    sleep 1  # a few 300 ms ticks
    import -window root "$work/screen.png"
    # The window(s) given and the patch, with a margin.
    local l=$px t=$py r=$((px + 200)) b=$((py + 100)) id
    for id in "$@"; do
      read -r wl wt wr wb < <(outer "$id")
      ((wl < l)) && l=$wl
      ((wt < t)) && t=$wt
      ((wr > r)) && r=$wr
      ((wb > b)) && b=$wb
    done
    crop_caption "$work/screen.png" $((l - 20)) $((t - 20)) $((r + 20)) $((b + 20)) \
      "$out/linux-$name.png" "Linux: $line"
  }

  shot compact 'compact view / 小さい表示' "$window"
  read -r wl wt _ _ < <(outer "$window")
  # A double click on the bare area, right of the number.
  xdotool mousemove $((wl + 31)) $((wt + 30)) click --repeat 2 --delay 80 1
  xdotool mousemove 0 0
  shot expanded 'double-click: expanded view / ダブルクリックで詳しい表示' "$window"
  # Esc (here typed at the desktop) opens the prompt.
  xdotool key Escape
  local prompt
  prompt=$(timeout 10 xdotool search --sync --onlyvisible --name 'ユーザ設定' | head -n1)
  shot prompt 'Esc: the mask prompt / Esc でマスクの設定' "$window" "$prompt"
  xdotool key Escape
}

linux() {
  bash scripts/install-deps.sh run display
  cmake --preset linux-app >/dev/null
  cmake --build --preset linux-app --target colorprobe
  tests/e2e/linux/with-x.sh --size "$desktop" bash "$0" --linux-on-display
}

# --- Windows: ColorProbe.exe in a Wine virtual desktop ------------------------
windows() {
  bash scripts/install-deps.sh screenshots
  # The 64-bit build: it runs under Wine where the kernel cannot run 32-bit
  # programs, and looks the same.
  cmake --preset mingw-x86_64 >/dev/null
  cmake --build --preset mingw-x86_64 -j2 --target ColorProbe scene_app
  local build=build/mingw-x86_64
  # Globals: the exit trap needs them after this function has returned.
  xvfb_pid=
  work=$(mktemp -d /tmp/colorprobe-shots.XXXXXX)
  export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  cleanup_wine() {
    # The prefix is this run's own, so its server and programs are too.
    wineserver -k >/dev/null 2>&1 || true
    stop_child "$xvfb_pid"
    rm -rf "$work"
  }
  trap cleanup_wine EXIT

  # Told to end with this script, should it be killed outright.
  setpriv --pdeathsig KILL -- Xvfb -displayfd 1 -screen 0 "${desktop}x24" -nolisten tcp \
    -noreset >"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  [[ -s $work/display ]] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"

  # The 64-bit loader itself: Debian's `wine` starts the 32-bit one whenever
  # wine32 is installed, even where the kernel cannot run it.
  wine=/usr/lib/wine/wine64
  [[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
  export WINELOADER=$wine
  "$wine" wineboot.exe -i >/dev/null 2>&1
  # One virtual desktop the size of the screen, where Wine draws the frames.
  "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$desktop" /f >/dev/null 2>&1
  # Marlett, which draws the caption buttons: the 64-bit loader started
  # directly does not find Wine's own fonts.
  cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  # Dialogs and captions in a Japanese font, as on a Japanese system: Wine's
  # own Tahoma has no Japanese.
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d IPAPGothic /f \
    >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w

  local run=$work/run
  mkdir -p "$run"
  cp "$build/src/platform/win32/ColorProbe.exe" "$build/tests/e2e/windows/scene_app.exe" "$run/"
  local width=${desktop%x*} height=${desktop#*x}
  local cx=$((width / 2)) cy=$((height / 2))
  # White above the patch's top edge, the patch below it over the whole width
  # (the strip below the window meets it however tall the frame is).
  local py=$((cy + 110))
  (cd "$run" && "$wine" scene_app.exe "$py" "$width" "$patch_hex" "$patch_hex" >/dev/null 2>&1) &
  sleep 3
  (cd "$run" && "$wine" ColorProbe.exe >/dev/null 2>&1) &
  sleep 4

  # The window is centred; its frame is Wine's, so the crop is found from
  # the picture: the box around the centre that is not white.
  wshot() {
    local name=$1 line=$2 l=$3 t=$4 r=$5
    sleep 1
    import -window root "$work/screen.png"
    crop_caption "$work/screen.png" "$l" "$t" "$r" $((py + 80)) "$out/windows-$name.png" "Windows: $line"
  }
  wshot compact 'compact view / 小さい表示' $((cx - 100)) $((cy - 60)) $((cx + 100))
  # A double click on the bare area of the centred window, right of the number.
  xdotool mousemove $((cx + 16)) $((cy + 8)) click --repeat 2 --delay 80 1
  xdotool mousemove 0 0
  wshot expanded 'double-click: expanded view / ダブルクリックで詳しい表示' $((cx - 60)) $((cy - 60)) $((cx + 330))
  # Esc typed at the desktop: the prompt opens in front.
  xdotool key Escape
  sleep 2
  wshot prompt 'Esc: the mask prompt / Esc でマスクの設定' $((cx - 260)) $((cy - 160)) $((cx + 330))
  xdotool key Escape
}

case ${1:-all} in
  --linux-on-display) linux_on_display ;;
  linux) mkdir -p "$out" && linux ;;
  windows) mkdir -p "$out" && windows ;;
  all) mkdir -p "$out" && linux && windows ;;
  *)
    echo "usage: screenshots.sh [linux|windows]" >&2
    exit 2
    ;;
esac
[[ ${1:-} == --linux-on-display ]] || ls -1 "$out"/*.png
