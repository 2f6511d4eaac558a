#!/usr/bin/env bash
# The Wine session the Windows tests run in: a private Xvfb, a Wine prefix of
# the build's own architecture and a 1024x768 Wine virtual desktop, in which
# Wine draws the frames and runs the move loop itself. CTest starts it as a
# fixture, runs every test program through it and stops it afterwards.
#
#   wine-session.sh start DIR [--two-monitors] FILE...
#                                       start Xvfb and the prefix; copy FILEs
#                                       (the programs) into DIR/run
#   wine-session.sh run DIR PROGRAM [ARG...]
#                                       run DIR/run/PROGRAM.exe, bounded in time
#   wine-session.sh stop DIR            end wineserver and the X servers, drop
#                                       the prefix
#
# --two-monitors: no virtual desktop, but two displays side by side, the
# primary 640x480 at 0,0 and an 800x600 one left of it at -800,0. Xephyr
# runs in the Xvfb with two heads joined by Xinerama, and Wine reads the
# heads from Xinerama (UseXRandR=N), the second one as its primary.
#
# WINELOADER, WINESERVER and WINEARCH name the loader, server and
# architecture; the caller sets them to match the build.
# COLORPROBE_WINE_TIME_SCALE (1 unless set) multiplies the time a program may
# take, for loaders that run under an emulator.
#
# The session stops only processes it started: each is recorded with its
# start time, and a recorded process that has since ended is not signalled
# again. A watcher started with the session stops it when CTest ends without
# running the cleanup (interrupted, killed), so no X server or wineserver is
# left behind.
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
scale=${COLORPROBE_WINE_TIME_SCALE:-1}
[[ $scale =~ ^[1-9][0-9]*$ ]] || die "COLORPROBE_WINE_TIME_SCALE must be a positive whole number"

use_display() {
  [[ -s $dir/display ]] || die "no session in $dir: was it started?"
  export DISPLAY=":$(head -n1 "$dir/display")"
}

# Every Wine command of the session writes to the log, so that a wineserver
# or desktop process they leave running holds no pipe of CTest's open.
wine_quiet() {
  "$@" >>"$log" 2>&1
}

# The start time of a process in clock ticks since boot, or nothing when it
# does not exist.
started_at() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo "${fields[19]}"
}

# Records process $2 in file $1 as "pid start-time".
record() {
  echo "$2 $(started_at "$2")" >"$1"
}

# The recorded process, if it is still the very one that was recorded.
recorded() {
  local pid since
  [[ -s $1 ]] || return 1
  read -r pid since <"$1" || return 1
  [[ -n $since && $(started_at "$pid") == "$since" ]] && echo "$pid"
}

# Ends the recorded process (and waits a little for it), if it is still ours.
end_recorded() {
  local pid
  pid=$(recorded "$1") || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    [[ -n $(started_at "$pid") ]] || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Ends every process of the prefix. The server of either architecture can
# end the other's processes; the caller's may no longer start (a 32-bit one
# whose emulator registration is gone), the system's default then does.
end_wine() {
  local server status
  for server in "$WINESERVER" /usr/lib/wine/wineserver; do
    status=0
    wine_quiet "$server" -k || status=$?
    # 1: no server was running; anything else but 0: this one did not start.
    [[ $status -eq 1 ]] && return 0
    if [[ $status -eq 0 ]]; then
      wine_quiet timeout 60 "$server" -w || true
      return 0
    fi
  done
  return 1
}

# Every step runs whatever the one before it did. The prefix stays when its
# processes could not be ended, so that they can still be found by it.
stop() {
  local ended=0
  if [[ -d $dir/prefix ]]; then
    end_wine && ended=1
  else
    ended=1
  fi
  end_recorded "$dir/xephyr.pid"
  end_recorded "$dir/xvfb.pid"
  [[ $ended -eq 1 ]] || echo "wine-session: the prefix's processes could not be ended" >&2
  [[ $ended -eq 0 ]] || rm -rf "$dir/prefix" || true
  rm -rf "$dir/display" "$dir/xvfb.display" "$dir/xvfb.pid" "$dir/xephyr.pid" \
    "$dir/watcher.pid" "$dir/run" || true
}

# Waits until the X server recorded in $2 wrote its display number to $1;
# fails with its log $4 when it ends first.
wait_display() {
  for _ in $(seq 100); do
    [[ -s $1 ]] && return 0
    recorded "$2" >/dev/null || { cat "$4" >&2; die "$3 ended"; }
    sleep 0.1
  done
  die "$3 did not start"
}

# Stops the session once process $1 (CTest) has ended, unless the session
# was stopped first. Runs detached, with its output in the log.
watch_owner() {
  local owner=$1 since
  since=$(started_at "$owner")
  [[ -n $since ]] || return 0
  while [[ $(started_at "$owner") == "$since" ]]; do sleep 1; done
  echo "wine-session: CTest ended without stopping the session; stopping it" >>"$log"
  stop
  rm -f "$dir/watcher.pid"
}

case $cmd in
start)
  two_monitors=0
  if [[ ${1:-} == --two-monitors ]]; then
    two_monitors=1
    shift
  fi
  end_recorded "$dir/watcher.pid"
  stop
  rm -rf "$dir/logs"
  mkdir -p "$dir/run" "$dir/logs"
  : >"$log"
  cp "$@" "$dir/run/"
  # Xvfb picks a free display number itself and writes it once it accepts
  # connections; so does Xephyr.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$dir/xvfb.display" </dev/null >"$dir/xvfb.log" 2>&1 &
  record "$dir/xvfb.pid" $!
  # From here on, whatever ends CTest also ends the session.
  owner=$PPID
  (
    trap - EXIT
    watch_owner "$owner"
  ) </dev/null >>"$log" 2>&1 &
  record "$dir/watcher.pid" $!
  wait_display "$dir/xvfb.display" "$dir/xvfb.pid" Xvfb "$dir/xvfb.log"
  if [[ $two_monitors -eq 1 ]]; then
    DISPLAY=":$(head -n1 "$dir/xvfb.display")" setsid Xephyr -displayfd 3 -screen 800x600 \
      -screen 640x480 +xinerama -nolisten tcp -noreset \
      3>"$dir/display" </dev/null >"$dir/xephyr.log" 2>&1 &
    record "$dir/xephyr.pid" $!
    wait_display "$dir/display" "$dir/xephyr.pid" Xephyr "$dir/xephyr.log"
  else
    cp "$dir/xvfb.display" "$dir/display"
  fi
  use_display
  echo "X server on $DISPLAY; $WINEARCH prefix in $WINEPREFIX; loader $WINELOADER"
  wine_quiet "$WINELOADER" wineboot -i || { tail -n 20 "$log" >&2; die "wineboot failed"; }
  if [[ $two_monitors -eq 1 ]]; then
    wine_quiet "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f
    wine_quiet "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v PrimaryMonitor /d 1 /f
  else
    wine_quiet "$WINELOADER" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
    wine_quiet "$WINELOADER" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f
  fi
  # The desktop that wineboot opened has no such size or displays; the first
  # test program opens the new one.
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
  limit=$((150 * scale))
  timeout -k 10 "$limit" "$WINELOADER" "$program.exe" "$@" >"$out" 2>&1 || status=$?
  cat "$out"
  [[ $status -eq 124 ]] && echo "wine-session: $program stopped after $limit s"
  exit $status
  ;;
stop)
  end_recorded "$dir/watcher.pid"
  stop
  ;;
*)
  die "unknown command $cmd"
  ;;
esac
