# shellcheck shell=bash
# Sourced by the idle measurements (measure-idle.sh, measure-x11-idle.sh):
# the CPU clock of a process, private X displays, and the count of system
# calls per tick.

# CPU nanoseconds of every live thread of a process so far: the first field
# of each thread's schedstat is its time on a CPU, in nanoseconds, where
# /proc/PID/stat counts in clock ticks (10 ms).
cpu_ns() {
  local total=0 ns _ f
  for f in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$f" 2>/dev/null || continue
    total=$((total + ns))
  done
  echo "$total"
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }
# CPU seconds per minute from nanoseconds over so many seconds; milliseconds
# per minute with ms_per_minute.
per_minute() { awk -v ns="$1" -v s="$2" 'BEGIN { printf "%.3f", ns / 1e9 * 60 / s }'; }
ms_per_minute() { awk -v ns="$1" -v s="$2" 'BEGIN { printf "%.1f", ns / 1e6 * 60 / s }'; }
alive() { kill -0 "$1" 2>/dev/null; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }

# start_xvfb FOLDER: a display nobody else uses (Xvfb picks a free number and
# writes it once it accepts connections), black, no screen saver, in
# FOLDER/display, with the server's log in FOLDER/xvfb.log. Sets xvfb_pid
# and xvfb_display (":N"); fails when the server did not start.
start_xvfb() {
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -br -s 0 -nolisten tcp -noreset \
    >"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [[ -s $1/display ]] && break
    alive "$xvfb_pid" || break
    sleep 0.1
  done
  [[ -s $1/display ]] || {
    echo "Xvfb did not start:" >&2
    cat "$1/xvfb.log" >&2
    return 1
  }
  # shellcheck disable=SC2034 # read by the caller
  xvfb_display=":$(head -n1 "$1/display")"
}

# strace_per_tick PID SECONDS LABEL OUT: counts the system calls of every
# thread of the process for that long and prints them per 300 ms tick, the
# four most frequent by name; OUT is a file for strace's table.
strace_per_tick() {
  local tasks
  tasks=$(ls /proc/"$1"/task | paste -sd,)
  timeout -s INT "$2" strace -c -o "$4" -p "$tasks" >/dev/null 2>&1 || true
  if [[ ! -s $4 ]]; then
    echo "syscalls $3: strace could not attach"
    return
  fi
  awk -v s="$2" -v label="$3" '
    # % time, seconds, usecs/call, calls, [errors,] name
    $1 ~ /^[0-9.]+$/ && NF >= 5 {
      if ($NF == "total") { total = $4; next }
      top[$NF] = $4; err[$NF] = (NF == 6) ? $5 : 0
    }
    END {
      ticks = s / 0.3
      n = 0
      for (k in top) names[++n] = k
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
        if (top[names[j]] > top[names[i]]) { t = names[i]; names[i] = names[j]; names[j] = t }
      out = sprintf("syscalls %s: %d in %d s, %.1f per tick;", label, total, s, total / ticks)
      for (i = 1; i <= n && i <= 4; i++)
        out = out sprintf(" %s %.1f%s", names[i], top[names[i]] / ticks,
                          err[names[i]] ? sprintf(" (%.1f failed)", err[names[i]] / ticks) : "")
      print out
    }' "$4"
}
