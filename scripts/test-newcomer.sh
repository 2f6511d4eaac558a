#!/usr/bin/env bash
# The README's run command as a newcomer meets it: in a fresh minimal
# Debian 12 (debootstrap --variant=minbase, plus git and ca-certificates
# with what apt recommends, as a plain apt-get install brings),
# with the project cloned into it (this checkout's HEAD: what is not
# committed does not count), `bash scripts/run.sh`:
#
#   root     as root with no display: it installs what it needs, builds,
#            shows the program on a virtual display, exits 0 and names its
#            pictures; each is read with OCR and must show the window with
#            the reading of its view
#   display  as root, on an X display this test starts, once with no window
#            manager and once under openbox: the window appears and stays,
#            a click on its own close box ends it, and the mask file is
#            then there
#   user     as an ordinary user with no display: it prints one apt-get
#            line; that line, run as root, lets the next run.sh pass (its
#            pictures read as in the root case)
#
# Each case starts from its own copy of one debootstrapped root, and the
# cases run side by side. The log gives each case's time, the packages it
# installed, apt's download and disk figures and what the root grew by.
#
#   test-newcomer.sh        as root
#
# Everything mounted is mounted in a mount namespace of this script's own;
# what runs inside the roots is stopped and the roots are removed on the way
# out (their logs, and the pictures of the root and user cases, stay in
# build/newcomer-test/).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [[ ${COLORPROBE_NEWCOMER_INSIDE:-} != 1 ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "test-newcomer: not run: debootstrap and chroot need root"; exit 0; }
  bash scripts/install-deps.sh newcomer
  COLORPROBE_NEWCOMER_INSIDE=1 exec unshare --mount --propagation private -- bash "$0" "$@"
fi

started=$SECONDS
step() { echo "=== [$((SECONDS - started)) s] $*"; }

. scripts/apt-sources.sh
archive=$(apt_debian_archive) || exit 1
source scripts/children.sh
source scripts/window-place.sh
# root_debootstrap, mount_in_root, root_release and the array mounted.
. scripts/debian-root.sh

work=$repo/build/newcomer-test
base=$work/base
commit=$(git rev-parse HEAD)
cases=(root display user)

cleanup() {
  local name
  for name in base "${cases[@]}"; do
    [[ -d $work/$name ]] || continue
    root_release "$work/$name" 2>/dev/null || true
  done
  # Anything a case mounted went with its own process; what is left of the
  # roots goes once nothing is mounted under them.
  findmnt -rn -o TARGET | grep -q "^$work/" || rm -rf "$base" "${cases[@]/#/$work/}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$work"
mkdir -p "$work"
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

step "debootstrap --variant=minbase bookworm from $archive, then git and ca-certificates"
root_debootstrap "$base" bookworm "$archive" "$work/debootstrap.log" ||
  { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }
mount_in_root -t proc proc "$base/proc"
{ chroot "$base" apt-get update -q && chroot "$base" apt-get install -y -q git ca-certificates; } \
  >"$work/base-apt.log" 2>&1 || { tail -n 30 "$work/base-apt.log" >&2; exit 1; }
# As a newcomer's machine would have it: apt's cache of what it fetched is
# not kept for the cases, so each downloads what it installs.
chroot "$base" apt-get clean
root_release "$base"
echo "the fresh root: $(chroot "$base" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii') packages," \
  "$(du -sxm "$base" | cut -f1) MB"

# --- Helpers run by the cases ------------------------------------------------

packages_in() { chroot "$1" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
megabytes() { du -sxm "$1" | cut -f1; }

# A copy of the fresh root for a case, with the project cloned into HOME
# (the folder in the root), owned by OWNER (made a user first, unless root).
case_root() { # root home owner
  local root=$1 home=$2 owner=$3
  cp -a "$base" "$root"
  [[ $owner == root ]] || chroot "$root" useradd --create-home --shell /bin/bash "$owner"
  mount_in_root -t proc proc "$root/proc"
  mount_in_root -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount_in_root -t sysfs -o ro sysfs "$root/sys"
  git clone -q --no-checkout "$repo" "$root$home/colorprobe"
  git -C "$root$home/colorprobe" checkout -q --detach "$commit"
  chroot "$root" chown -R "$owner:$owner" "$home/colorprobe"
}

# run.sh in the root as USER (root or a user's name), with DISPLAY (may be
# empty); its output in LOG.
run_in_root() { # root user home display log
  local root=$1 user=$2 home=$3 display=$4 log=$5
  timeout --kill-after=10 1500 chroot --userspec="$user:$user" "$root" env -i HOME="$home" \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin LANG=C.UTF-8 TERM=dumb \
    ${display:+DISPLAY=$display} bash -c 'cd ~/colorprobe && exec bash scripts/run.sh' >"$log" 2>&1
}

# What one apt-get install in LOG fetched and left on disk, as apt says it.
apt_figures() {
  grep -hE '^Need to get|^After this operation' "$1" | sed 's/^/  apt: /' || echo "  apt: installed nothing"
}

# Reads a picture run.sh took: the window is above the patch of COLOUR (its
# caption is below it), so that part is read, larger and in grey, with
# Japanese and English OCR, and with digits-only OCR. The mask number is the
# first number of the plain reading, counted only where the digits-only
# reading starts with it too: that reads the start label 番号 as a number.
read_picture() { # picture colour -> prints the plain reading, then "number: N"
  local picture=$1 colour=$2 box top scaled
  box=$(convert "$picture" -alpha off -fill white +opaque "$colour" -format %@ info:)
  top=${box##*+}
  [[ $box =~ ^[0-9]+x[0-9]+\+[0-9]+\+[0-9]+$ && $top -gt 0 ]] || { echo "no patch $colour"; return; }
  scaled=$(mktemp --suffix=.png)
  convert "$picture" -crop "x$top+0+0" +repage -fuzz 2% -trim +repage -bordercolor white -border 10 \
    -resize 400% -colorspace gray -normalize "$scaled"
  local plain digits first
  plain=$(tesseract "$scaled" - -l jpn+eng --psm 6 2>/dev/null)
  digits=$(tesseract "$scaled" - --psm 6 -c tessedit_char_whitelist=0123456789 2>/dev/null)
  rm -f "$scaled"
  echo "$plain" | sed '/^\s*$/d'
  first=$(echo "$plain" | grep -oE '(^|\s)[0-9]+(\s|$)' | head -n1 | tr -d '[:space:]')
  [[ -n $first && $(echo "$digits" | grep -oE '[0-9]+' | head -n1) == "$first" ]] &&
    echo "number: $first"
  return 0
}

# The pictures a run named in LOG, found in ROOT, each with the reading of
# its view; kept in KEEP, as the root goes.
check_pictures() { # root log keep
  local root=$1 log=$2 keep=$3 name path reading failed=0
  mkdir -p "$keep"
  for name in compact expanded moved sample; do
    path=$(grep -oE "/[^ ]*/$name\.png" "$log" | head -n1) || true
    if [[ -z $path || ! -s $root$path ]]; then
      echo "FAILED: run.sh named no $name.png that exists"
      failed=1
      continue
    fi
    cp "$root$path" "$keep/"
    [[ $name == sample ]] && { echo "$name.png: named, $(identify -format '%wx%h' "$root$path")"; continue; }
    local colour='#944A4A'
    [[ $name == moved ]] && colour='#525A8C'
    reading=$(read_picture "$root$path" "$colour")
    echo "$name.png reads:"
    echo "$reading" | sed 's/^/    /'
    # OCR takes a comma for a full stop now and then.
    local text=${reading//./,}
    want() { grep -qE "$1" <<<"$text" || { echo "FAILED: $name.png: no $2"; failed=1; }; }
    case $name in
      compact)
        want '^number: 0$' "mask number 0"
        ! grep -q '候補' <<<"$text" || { echo "FAILED: compact.png shows the candidates"; failed=1; }
        ;;
      expanded)
        want '^number: 0$' "mask number 0"
        want '004A4A94\(148,74,74\)' "colour line 004A4A94(148,74,74)"
        want '(^|\s)0 \(0\)' "first candidate 0 (0)"
        want '(^|\s)13 \(41\)' "second candidate 13 (41)"
        want '(^|\s)15 \(41\)' "third candidate 15 (41)"
        ;;
      moved) want '^number: 22$' "mask number 22" ;;
    esac
  done
  return $failed
}

# The figures of a case: its time, the packages it added, apt's download
# and disk, the build folder, what the root grew by (apt keeps what it
# fetched in its cache, so that is in it too).
figures() { # name seconds root packages-before megabytes-before apt-log home
  local build=$3$7/colorprobe/build
  echo "$1: $2 s, $(($(packages_in "$3") - $4)) packages installed," \
    "build/ $( [[ -d $build ]] && megabytes "$build" || echo 0) MB, root +$(($(megabytes "$3") - $5)) MB"
  apt_figures "$6"
}

# --- The cases ---------------------------------------------------------------

case_root_no_display() {
  local root=$work/root log=$work/root.log
  case_root "$root" /root root
  local packages megabytes t=$SECONDS status=0
  packages=$(packages_in "$root") megabytes=$(megabytes "$root")
  run_in_root "$root" root /root "" "$log" || status=$?
  figures "root, no display" $((SECONDS - t)) "$root" "$packages" "$megabytes" "$log" /root
  sed -n '/^No X display/,$p' "$log" | sed 's/^/  | /'
  [[ $status -eq 0 ]] || tail -n 20 "$log" | sed 's/^/  | /'
  [[ $status -eq 0 ]] || { echo "FAILED: run.sh as root exited with $status"; return 1; }
  check_pictures "$root" "$log" "$work/root-pictures"
}

# Stops a process the case started (its subshell's own child) and what
# runs in its root.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The program on DISPLAY through run.sh: it shows, stays, and the click on
# its close box ends it with the mask file written.
run_with_display() { # root label
  local root=$1 label=$2 log=$work/display-$3.log
  local masks=$root/root/colorprobe/build/linux-app/src/platform/gtk/colorprobe.dat
  rm -f "$masks"
  local t=$SECONDS packages megabytes
  packages=$(packages_in "$root") megabytes=$(megabytes "$root")
  run_in_root "$root" root /root "$DISPLAY" "$log" &
  local run=$! window=""
  # The build comes first; then run.sh becomes the program, the one
  # program on this display.
  for _ in $(seq 1200); do
    window=$(xdotool search --onlyvisible --class '^colorprobe$' 2>/dev/null | head -n1) || true
    [[ -n $window ]] && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.5
  done
  figures "root, with a display, $label" $((SECONDS - t)) "$root" "$packages" "$megabytes" "$log" /root
  if [[ -z $window ]]; then
    echo "FAILED: $label: no window"
    tail -n 20 "$log" | sed 's/^/  | /'
    stop "$run"
    return 1
  fi
  sleep 3
  local place
  if ! kill -0 "$run" 2>/dev/null || ! place=$(window_place "$window"); then
    echo "FAILED: $label: the window did not stay"
    stop "$run"
    return 1
  fi
  echo "  the window is there 3 s after it showed"
  local -a at
  read -r -a at <<<"$place"
  # The close box's middle.
  xdotool mousemove $((at[8] + at[10] / 2)) $((at[9] + at[11] / 2)) click 1
  local status=0
  for _ in $(seq 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$run" 2>/dev/null; then
    echo "FAILED: $label: the click on the close box did not end the program"
    stop "$run"
    return 1
  fi
  wait "$run" || status=$?
  [[ $status -eq 0 ]] || { echo "FAILED: $label: the program ended with status $status"; return 1; }
  if [[ -f $masks ]]; then
    echo "  closed by its close box with status 0; the mask file:" \
      "${masks#"$root"} ($(stat -c %s "$masks") bytes)"
  else
    echo "FAILED: $label: no mask file at ${masks#"$root"} after the close"
    return 1
  fi
  grep -h 'masks will be kept' "$log" | sed 's/^/  | /'
}

case_with_display() {
  local root=$work/display
  case_root "$root" /root root
  mkdir -p "$root/tmp/.X11-unix"
  mount_in_root --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  local status=0
  # Told to end with this case, should it end first.
  setpriv --pdeathsig KILL -- Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    >"$work/display-number" 2>"$work/xvfb.log" &
  local xvfb=$!
  for _ in $(seq 100); do [[ -s $work/display-number ]] && break; sleep 0.1; done
  [[ -s $work/display-number ]] || { echo "FAILED: Xvfb did not start"; return 1; }
  export DISPLAY=":$(head -n1 "$work/display-number")"
  run_with_display "$root" "no window manager" bare || status=1
  setpriv --pdeathsig KILL -- openbox --sm-disable >"$work/openbox.log" 2>&1 &
  local wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  run_with_display "$root" "under openbox" openbox || status=1
  stop "$wm"
  stop "$xvfb"
  return $status
}

case_ordinary_user() {
  local root=$work/user log=$work/user-first.log
  case_root "$root" /home/newcomer newcomer
  local t=$SECONDS status=0
  run_in_root "$root" newcomer /home/newcomer "" "$log" || status=$?
  echo "user, first run: $((SECONDS - t)) s, exit status $status"
  local lines
  lines=$(grep -E '^\s*apt-get install' "$log" || true)
  sed 's/^/  | /' "$log"
  if [[ $status -eq 0 || $(grep -c . <<<"$lines") -ne 1 ]]; then
    echo "FAILED: the first run as a user did not stop at one apt-get line"
    return 1
  fi
  local packages megabytes install=$work/user-install.log
  packages=$(packages_in "$root") megabytes=$(megabytes "$root")
  t=$SECONDS
  chroot "$root" env DEBIAN_FRONTEND=noninteractive bash -c "$lines" >"$install" 2>&1 ||
    { echo "FAILED: the printed line did not install"; tail -n 20 "$install"; return 1; }
  figures "user, the printed line run as root" $((SECONDS - t)) "$root" "$packages" "$megabytes" \
    "$install" /home/newcomer
  log=$work/user-second.log
  t=$SECONDS status=0
  packages=$(packages_in "$root") megabytes=$(megabytes "$root")
  run_in_root "$root" newcomer /home/newcomer "" "$log" || status=$?
  figures "user, second run" $((SECONDS - t)) "$root" "$packages" "$megabytes" "$log" /home/newcomer
  sed -n '/^No X display/,$p' "$log" | sed 's/^/  | /'
  [[ $status -eq 0 ]] || tail -n 20 "$log" | sed 's/^/  | /'
  [[ $status -eq 0 ]] || { echo "FAILED: the second run as a user exited with $status"; return 1; }
  check_pictures "$root" "$log" "$work/user-pictures"
}

step "the cases side by side: ${cases[*]}"
pids=()
for name in "${cases[@]}"; do
  case $name in
    root) fn=case_root_no_display ;;
    display) fn=case_with_display ;;
    user) fn=case_ordinary_user ;;
  esac
  (
    mounted=()
    trap 'root_release "$work/$name" 2>/dev/null || true' EXIT
    t=$SECONDS
    if "$fn"; then echo "--- $name: passed in $((SECONDS - t)) s"; else echo "--- $name: FAILED after $((SECONDS - t)) s"; exit 1; fi
  ) >"$work/case-$name.txt" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!cases[@]}"; do
  wait "${pids[i]}" || status=1
  step "case ${cases[i]}"
  cat "$work/case-${cases[i]}.txt"
done
step "done"
exit $status
