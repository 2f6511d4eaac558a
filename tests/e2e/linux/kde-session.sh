#!/bin/sh
# Inside the KDE virtual machine (scripts/test-kde-vm.sh), in the user's
# logind session on the first VT: starts KWin on the virtual GPU with
# XWayland on a private session bus, then, inside KWin's session, the
# screen-cast services and the desktop checks once per output scale.
#
#   kde-session.sh CHECKOUT OUT SCALES     SCALES: e.g. 1,2
#
# Writes OUT/result-S ("passed (N s)" or "FAILED ...") for each scale S and
# each row's log to OUT/row-S.log; at the first scale also OUT/result-esc,
# Esc typed in a Wayland program (esc_tries below), and how KWin stacks the
# program under a full-screen Wayland window, with and without window rules.
set -u

if [ -z "${COLORPROBE_IN_KWIN:-}" ]; then
  repo=$1 out=$2 scales=$3
  echo "session: $(loginctl show-session "$XDG_SESSION_ID" -p Type -p Seat -p VTNr -p Active |
    tr '\n' ' ')"
  # The session bus starts no portal by itself: KWin asks for one as it
  # comes up, and a portal started before KWin is up cannot connect to it.
  # Only the permission store is started on demand.
  bus=$XDG_RUNTIME_DIR/colorprobe-bus
  mkdir -p "$bus/services"
  cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$bus/services/"
  cat >"$bus/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <servicedir>$bus/services</servicedir>
</busconfig>
CONF
  # The user's service manager would start PipeWire on the first
  # connection to its socket, outside this session; it is started in the
  # session instead.
  systemctl --user stop pipewire.socket pipewire.service wireplumber.service \
    pipewire-pulse.socket pipewire-pulse.service 2>/dev/null
  # KWin gives KDE's portal its screencast interface only when it finds the
  # portal's desktop file in KService's database, made here from the XDG
  # menu.
  kbuildsycoca6 --noincremental >"$out/sycoca.log" 2>&1 || echo "session: kbuildsycoca6 failed"
  # KWin composites with OpenGL only when asked: its default on a software
  # renderer is QPainter, and then it streams nothing.
  export KWIN_COMPOSE=O2 XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
  # kwin_scripting: what the session's KWin scripts print.
  export QT_LOGGING_RULES="kwin_screencast*.debug=true;kwin_scripting.debug=true"
  export COLORPROBE_IN_KWIN=bus COLORPROBE_ARGS="$repo $out $scales"
  echo "cpu: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2), vector flags:$(grep -m1 '^flags' /proc/cpuinfo |
    tr ' ' '\n' | grep -E '^(sse4_2|avx|avx2|fma|avx512f)$' | tr '\n' ' ' | sed 's/^/ /')"
  dbus-run-session --config-file="$bus/session.conf" -- "$0" >"$out/kwin.log" 2>&1
  echo "session: KWin's session ended with status $?"
  exit 0
fi

# shellcheck disable=SC2086 # the three words
set -- $COLORPROBE_ARGS
repo=$1 out=$2 scales=$3

if [ "$COLORPROBE_IN_KWIN" = bus ]; then
  # PipeWire and WirePlumber of this session, before KWin: KWin connects to
  # PipeWire once, as it starts.
  pipewire >"$out/pipewire.log" 2>&1 &
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  wireplumber >"$out/wireplumber.log" 2>&1 &
  export COLORPROBE_IN_KWIN=1
  exec kwin_wayland --drm --xwayland --exit-with-session "$0"
fi

exec >>"$out/session.log" 2>&1
bin=$repo/build/linux/tests/e2e/linux
echo "in KWin's session: WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-} DISPLAY=${DISPLAY:-}"
kwin() {
  gdbus call --session --dest org.kde.KWin --object-path /KWin \
    --method org.kde.KWin.supportInformation | sed 's/\\n/\n/g'
}
kwin | grep -E "KWin version|Compositing Type|OpenGL renderer string|OpenGL version string" |
  sed 's/^ */kwin: /'


# In place of the dialog a first start shows: what "Share" would have left
# behind, KDE's restore data for the screen at 0,0 ("0x0") in the portal's
# permission store under a token, and the token in the program's file. The
# data is a QDataStream of the map {"outputs": ["0x0"]}: the map's count,
# the key in UTF-16, then a list (type 9) of one string (type 10).
grant() {
  token=$(cat /proc/sys/kernel/random/uuid)
  bytes="0,0,0,1, 0,0,0,14, 0,111,0,117,0,116,0,112,0,117,0,116,0,115,"
  bytes="$bytes 0,0,0,9,0, 0,0,0,1, 0,0,0,10,0, 0,0,0,6, 0,48,0,120,0,48"
  gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.Set screencast true "$token" \
    "{'': ['yes'], 'io.github.colorprobe.ColorProbe': ['yes']}" \
    "<('KDE', uint32 1, <@ay [$(echo "$bytes" | sed 's/\([0-9]\+\)/byte \1/g')]>)>" >/dev/null ||
    echo "session: the permission store did not take the grant"
  mkdir -p -m 700 "$HOME/.local/state/colorprobe"
  echo "$token" >"$HOME/.local/state/colorprobe/screencast-token"
}

# The portals once KWin is up: one started while KWin is still coming up
# cannot connect to it.
# KDE's backend lives where its D-Bus service file says.
kde_portal=$(sed -n 's/^Exec=//p' /usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service)
QT_LOGGING_RULES="xdp-kde-*.debug=true;kwin_screencast*.debug=true" $kde_portal >"$out/portal-kde.log" 2>&1 &
gdbus wait --session --timeout 30 org.freedesktop.impl.portal.desktop.kde ||
  echo "session: KDE's portal backend did not start"
/usr/libexec/xdg-desktop-portal --verbose >"$out/portal.log" 2>&1 &
gdbus wait --session --timeout 30 org.freedesktop.portal.Desktop ||
  echo "session: xdg-desktop-portal did not start"
# KDE's backend learns the screens from KWin after it is on the bus; asked
# before, it finds no screen "0x0" in the kept grant and opens its dialog.
sleep 5

# KDE's portal waits 3 s for KWin's stream and then gives up ("Invalid
# screen!"); under TCG, KWin with llvmpipe can take longer, above all for the
# first stream after a change of scale, while it compiles its shaders. Runs
# of the installed program over the tests' picture let KWin do that work
# before a row counts; each asks again with a fresh grant, until one streams.
warm_up() {
  "$bin/x_tool" canvas FFFFFF 400,0,300,2000,944A4A 800,0,300,2000,525A8C >/dev/null 2>&1 &
  canvas=$!
  for attempt in 1 2 3; do
    grant
    warm_started=$(date +%s)
    colorprobe >"$out/warm-up.log" 2>&1 &
    warm=$!
    for _ in $(seq 30); do
      grep -qE "streaming|nothing more is read" "$out/warm-up.log" && break
      kill -0 "$warm" 2>/dev/null || break
      sleep 1
    done
    kill "$warm" 2>/dev/null
    wait "$warm" 2>/dev/null
    if grep -q ": streaming" "$out/warm-up.log"; then
      echo "warm-up $attempt: streaming after $(($(date +%s) - warm_started)) s"
      grep -E "stream of node [0-9]+ (at|has)|pixels, format" "$out/warm-up.log" | sed 's/^/  /'
      break
    fi
    echo "warm-up $attempt: no stream after $(($(date +%s) - warm_started)) s:" \
      "$(grep "colorprobe:" "$out/warm-up.log" | tail -n 1)"
  done
  kill "$canvas" 2>/dev/null
  wait "$canvas" 2>/dev/null
}

# Runs JavaScript in KWin; the lines it print()s that start with
# "colorprobe: " come back without that.
kwin_script() { # NAME SCRIPT
  printf '%s\n' "$2" >"$out/$1.js"
  lines=$(wc -l <"$out/kwin.log")
  id=$(gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.loadScript "$out/$1.js" "$1" | sed -n 's/^(\(int32 \)\?\([0-9]*\),)$/\2/p')
  if [ -z "$id" ]; then
    echo "session: KWin did not load the script $1" >&2
    return
  fi
  gdbus call --session --dest org.kde.KWin --object-path "/Scripting/Script$id" \
    --method org.kde.kwin.Script.run >/dev/null
  sleep 1
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.unloadScript "$1" >/dev/null
  tail -n +"$((lines + 1))" "$out/kwin.log" | tee -a "$out/kwin-scripts.log" |
    sed -n 's/.*colorprobe: //p' | tr -d '"'
}
# KWin's stacking order, bottom first: each window's class and what KWin
# holds of it (its layers: 3 kept above, 5 the active full-screen window,
# 8 on-screen display).
stacking() {
  kwin_script stacking 'print("colorprobe: " + workspace.stackingOrder.filter(w => w.managed).map(w =>
    w.resourceClass + (w.keepAbove ? " above" : "") + (w.keepBelow ? " below" : "") +
    (w.onScreenDisplay ? " on-screen-display" : "") + (w.fullScreen ? " full-screen" : "") +
    (w.active ? " active" : "") + " (layer " + w.layer + ")").join(" < "));'
}
activate() { # RESOURCE-CLASS
  kwin_script activate "for (const w of workspace.stackingOrder)
    if (w.resourceClass == \"$1\") workspace.activeWindow = w;
    print(\"colorprobe: \" + (workspace.activeWindow ? workspace.activeWindow.resourceClass : \"none\"));"
}
prompt_window() {
  xdotool search --onlyvisible --name '^ユーザ設定$' 2>/dev/null | head -n 1
}
# A KWin window rule for the program's windows (X class "Colorprobe"), or
# none: KWin reads its rules again when asked to reconfigure.
rule() { # [KEY=VALUE...]
  if [ $# -eq 0 ]; then
    rm -f "$HOME/.config/kwinrulesrc"
  else
    mkdir -p "$HOME/.config"
    printf '%s\n' "[General]" count=1 rules=colorprobe "" "[colorprobe]" \
      "Description=colorprobe" wmclass=Colorprobe wmclassmatch=1 "$@" >"$HOME/.config/kwinrulesrc"
  fi
  gdbus call --session --dest org.kde.KWin --object-path /KWin --method org.kde.KWin.reconfigure >/dev/null
  sleep 2
}

# The program under a full-screen Wayland window made active after it: how
# KWin stacks them with no rule, with a rule that forces "keep above", and
# with one that forces the window's type to on-screen display (KWin's layer
# for those lies above the active full-screen window's); one that forces
# "keep below" shows that KWin applies the rule at all. The program starts
# after each rule, as it would once the user has made one.
above_full_screen() {
  for r in none "above=true aboverule=2" "type=16 typerule=2" "below=true belowrule=2"; do
    # shellcheck disable=SC2086 # the rule's words
    if [ "$r" = none ]; then rule; else rule $r; fi
    grant
    colorprobe >"$out/full-screen-colorprobe.log" 2>&1 3>&- &
    full_probe=$!
    sleep 5
    activate wayland_picture >/dev/null
    sleep 1
    echo "full screen, rule $r: $(stacking)"
    kill "$full_probe"
    wait "$full_probe"
  done
  rule
}

# The window that has the X focus, as KWin last set it: "0x0" while a
# Wayland window has the focus.
x_active() {
  tail -n 1 "$out/x-active.log" | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p'
}

# Esc typed in a Wayland program, on a keyboard KWin takes as a real one:
# KWin passes it to XWayland (its XwaylandEavesdrops setting), and the key
# watch sees it there. Each try makes the full-screen Wayland window active,
# holds Esc for the try's time, waits up to 30 s for the prompt to open and
# take the focus (under TCG on one core it took up to 13 s), then types Esc
# into it, which cancels it; the prompt must not open again. Held past
# KWin's repeat delay (600 ms), the key is still down as the probe window is
# brought forward, and XWayland's repeats of it come to the program as the
# prompt opens: they must not close it.
esc_tries() { # PROGRAM
  grant
  "$1" >"$out/esc-colorprobe.log" 2>&1 3>&- &
  probe=$!
  sleep 5
  stdbuf -oL xprop -root -spy _NET_ACTIVE_WINDOW >"$out/x-active.log" 2>&1 3>&- &
  spy=$!
  # The pipe lives outside the share: a FIFO does not cross 9p.
  keys=$XDG_RUNTIME_DIR/colorprobe-keys
  rm -f "$keys"
  mkfifo "$keys"
  "$bin/uinput_keyboard" <"$keys" >"$out/uinput.log" 2>&1 &
  keyboard=$!
  exec 3>"$keys"
  # libinput in KWin finds the new device through udev.
  sleep 3
  grep -q ready "$out/uinput.log" || echo "esc: no keyboard: $(cat "$out/uinput.log")"
  opened=0 tries=0
  for hold in 100 1500 3000 100 1500 3000; do
    tries=$((tries + 1))
    active=$(activate wayland_picture)
    sleep 1
    before=$(x_active)
    started=$(date +%s%N)
    echo "1 $hold" >&3
    prompt=""
    while [ $(($(date +%s%N) - started)) -lt 30000000000 ]; do
      sleep 0.5
      id=$(x_active)
      [ "$id" = "$before" ] || [ "$id" = 0x0 ] && continue
      xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -q '"ユーザ設定"' && { prompt=$id; break; }
    done
    took=$((($(date +%s%N) - started) / 1000000))
    if [ -z "$prompt" ]; then
      echo "esc $tries, held $hold ms (active: $active, X: $before): no prompt within $took ms;" \
        "X active now: $(x_active), prompt windows: $(prompt_window)"
      continue
    fi
    opened=$((opened + 1))
    # Held as long again: a prompt that a repeat closed is gone by then.
    sleep "$(echo "$hold" | awk '{ printf "%.1f", $1 / 1000 + 1 }')"
    stayed=$([ -n "$(prompt_window)" ] && echo yes || echo no)
    echo "1 80" >&3
    closed=no
    cancelled=$(date +%s)
    while [ $(($(date +%s) - cancelled)) -lt 20 ]; do
      [ -z "$(prompt_window)" ] && { closed=yes; break; }
      sleep 0.5
    done
    sleep 2
    again=$([ -n "$(prompt_window)" ] && echo yes || echo no)
    echo "esc $tries, held $hold ms (active: $active, X: $before): prompt after $took ms;" \
      "still open $hold ms + 1 s later: $stayed; Esc in it closed it: $closed; open again 2 s later: $again"
    [ "$stayed" = yes ] && [ "$closed" = yes ] && [ "$again" = no ] || failed=$((failed + 1))
    [ "$again" = no ] || { echo "1 80" >&3; sleep 3; }
  done
  exec 3>&-
  wait "$keyboard"
  kill "$probe" "$spy" 2>/dev/null
  wait "$probe" "$spy" 2>/dev/null
  echo "esc: the prompt opened $opened of $tries times"
  failed=$((failed + tries - opened))
}

for scale in $(echo "$scales" | tr , ' '); do
  kscreen-doctor "output.Virtual-1.scale.$scale" >/dev/null 2>&1 ||
    echo "session: kscreen-doctor could not set scale $scale"
  sleep 2
  echo "=== scale $scale: $(kscreen-doctor -o 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' |
    grep -E 'Output:|Scale:|Geometry:' | tr -s ' \n' ' ')"
  echo "X monitors: $(xrandr --listmonitors 2>/dev/null | tail -n +2 | tr -s ' \n' ' ')"
  warm_up
  # One test at a time, each with a grant of its own: the portal drops a
  # grant whose stream did not start, and the tests after it would meet the
  # dialog instead.
  started=$(date +%s)
  status=0
  : >"$out/row-$scale.log"
  # A test whose stream KDE's portal gave up waiting for (the program logs
  # "the portal's Start failed") read nothing, right or wrong: it runs once
  # more, and says so.
  for test in $("$bin/colorprobe_desktop_tests" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'); do
    for attempt in 1 2; do
      grant
      test_status=0
      XTOOL=$bin/x_tool timeout --kill-after=10 300 "$bin/colorprobe_desktop_tests" \
        --gtest_filter="$test" >"$out/test.log" 2>&1 || test_status=$?
      cat "$out/test.log" >>"$out/row-$scale.log"
      if [ "$test_status" -ne 0 ] && [ "$attempt" -eq 1 ] &&
        grep -q "the portal's Start failed" "$out/test.log"; then
        echo "$test: KDE's portal gave up waiting for KWin's stream; once more"
        continue
      fi
      [ "$test_status" -eq 0 ] || status=$test_status
      break
    done
  done
  took=$(($(date +%s) - started))
  grep -E '^(un)?focused(,| [0-9])|^\[ +(OK|FAILED) +\] Desktop\.' "$out/row-$scale.log"
  if [ "$status" -eq 0 ]; then
    echo "passed ($took s)" >"$out/result-$scale"
  else
    echo "FAILED with status $status ($took s)" >"$out/result-$scale"
    tail -n 40 "$out/row-$scale.log"
  fi
  # Esc and the full-screen window once, at the first scale.
  if [ "$scale" = "${scales%%,*}" ]; then
    "$bin/wayland_picture" >/dev/null 2>&1 &
    picture=$!
    sleep 5
    above_full_screen
    failed=0
    esc_started=$(date +%s)
    esc_tries colorprobe
    kill "$picture"
    wait "$picture"
    if [ "$failed" -eq 0 ]; then
      echo "passed ($(($(date +%s) - esc_started)) s)" >"$out/result-esc"
    else
      echo "FAILED: $failed of $tries tries ($(($(date +%s) - esc_started)) s)" >"$out/result-esc"
    fi
  fi
done
pw-cli ls Node >"$out/pw-nodes.txt" 2>&1
