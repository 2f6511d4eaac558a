#!/usr/bin/env bash
# The Wine session the Windows tests run in: a private Xvfb, a Wine prefix of
# the build's own architecture and a 1024x768 Wine virtual desktop, in which
# Wine draws the frames and runs the move loop itself. CTest starts it as a
# fixture, runs every test program through it and stops it afterwards.
#
#   wine-session.sh start DIR FILE...   start Xvfb and the prefix; copy FILEs
#                                       (the programs) into DIR/run
#   wine-session.sh run DIR PROGRAM [ARG...]
#                                       run DIR/run/PROGRAM.exe, bounded in time
#   wine-session.sh stop DIR            end wineserver and Xvfb, drop the prefix
#
# WINELOADER, WINESERVER and WINEARCH name the loader, server and
# architecture; the caller sets them to match the build.
set -euo pipefail

die() {
  echo "wine-session: $*" >&2
  exit 1
}

cmd=${1:-}
dir=${2:-}
[[ -n $cmd && -n $dir ]] || die "usage: wine-session.sh start|run|stop DIR ..."
shift 2
for v in WINELOADER WINESERVER WINEARCH; do
  [[ -n ${!v:-} ]] || die "$v is not set"
done

export WINEPREFIX=$dir/prefix WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
log=$dir/session.log

use_display() {
  [[ -s $dir/display ]] || die "no session in $dir: was it started?"
  export DISPLAY=":$(head -n1 "$dir/display")"
}

# Every Wine command of the session writes to the log, so that a wineserver
# or desktop process they leave running holds no pipe of CTest's open.
wine_quiet() {
  "$@" >>"$log" 2>&1
}

stop() {
  if [[ -d $dir/prefix ]]; then
    wine_quiet "$WINESERVER" -k || true
    wine_quiet "$WINESERVER" -w || true
  fi
  if [[ -s $dir/xvfb.pid ]]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
  fi
  rm -rf "$dir/prefix" "$dir/display" "$dir/xvfb.pid" "$dir/run"
}

case $cmd in
start)
  stop
  rm -rf "$dir/logs"
  mkdir -p "$dir/run" "$dir/logs"
  : >"$log"
  cp "$@" "$dir/run/"
  # Xvfb picks a free display number itself and writes it once it accepts
  # connections.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || { cat "$dir/xvfb.log" >&2; die "Xvfb ended"; }
    sleep 0.1
  done
  [[ -s $dir/display ]] || die "Xvfb did not start"
  use_display
  echo "Xvfb on $DISPLAY; $WINEARCH prefix in $WINEPREFIX; loader $WINELOADER"
  wine_quiet "$WINELOADER" wineboot -i || { tail -n 20 "$log" >&2; die "wineboot failed"; }
  wine_quiet "$WINELOADER" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  wine_quiet "$WINELOADER" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f
  # The desktop that wineboot opened has no such size; the first test
  # program opens the virtual one.
  wine_quiet "$WINESERVER" -k || true
  wine_quiet "$WINESERVER" -w
  ;;
run)
  program=${1:?program}
  shift
  use_display
  out=$dir/logs/$program${1:+-$1}.log
  cd "$dir/run"
  status=0
  # The program's output goes through a file, for the reason above.
  timeout -k 10 150 "$WINELOADER" "$program.exe" "$@" >"$out" 2>&1 || status=$?
  cat "$out"
  [[ $status -eq 124 ]] && echo "wine-session: $program stopped after 150 s"
  exit $status
  ;;
stop)
  stop
  ;;
*)
  die "unknown command $cmd"
  ;;
esac
