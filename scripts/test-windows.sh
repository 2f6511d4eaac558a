#!/usr/bin/env bash
# The Windows builds: cross-builds the 32-bit (mingw-i686) and the 64-bit
# (mingw-x86_64) ColorProbe.exe with their test programs on every host, then
# runs the Wine tests through CTest for each architecture this host can run.
# Wine's 32-bit loader needs a kernel that executes i386 programs, which not
# every machine has; the 64-bit loader runs wherever x86-64 Linux does.
#
# Where the kernel cannot execute i386 programs, the 32-bit loader runs
# under qemu-i386 user emulation (qemu 10 or later, /usr/bin/qemu-i386 from
# qemu-user, which scripts/install-deps.sh installs there), as root: the run
# registers qemu-i386 for i386 programs under a name of its own while the
# 32-bit tests run, mounting binfmt_misc if it was not mounted, and takes
# both back afterwards, however it ends. A registration that was already
# there is used as it is and never touched. The whole suite runs there too,
# with every time limit stretched by one factor (the loader is several times
# slower emulated).
#
# COLORPROBE_WINE_ARCH=i686 or x86_64 restricts the run to one architecture
# (both are still built). The run fails when no Windows test program ran.
set -euo pipefail
cd "$(dirname "$0")/.."

only=${COLORPROBE_WINE_ARCH:-}
case $only in
"" | i686 | x86_64) ;;
*)
  echo "COLORPROBE_WINE_ARCH must be i686 or x86_64, not '$only'" >&2
  exit 2
  ;;
esac

declare -A loader=([i686]=/usr/lib/wine/wine [x86_64]=/usr/lib/wine/wine64)
declare -A bits=([i686]=32 [x86_64]=64)
declare -A kernel_needs=([i686]="i386" [x86_64]="x86-64")
declare -A winearch=([i686]=win32 [x86_64]=win64)

binfmt=/proc/sys/fs/binfmt_misc
qemu_i386=/usr/bin/qemu-i386
# Debian 12's qemu (7.2) crashes Wine's own processes; 10 runs them.
qemu_min_major=10
# This run's own registration; others are never written to.
entry=colorprobe-qemu-i386-$$
# i386 ELF programs and shared objects, the loader's format (qemu's own
# pattern for i386).
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# How many times longer the tests may take under the emulator: measured
# here, they took two to three times their native time (README).
emulated_time_scale=3
mounted_binfmt=0
registered=0
own_registration=0

# Takes back what this run did to binfmt_misc, and only that. Every step
# runs whatever the one before it did.
cleanup() {
  if [[ $registered -eq 1 && -e $binfmt/$entry ]]; then
    echo -1 >"$binfmt/$entry" || echo "could not remove $binfmt/$entry" >&2
  fi
  registered=0
  if [[ $mounted_binfmt -eq 1 ]]; then
    # Unmounted only when nothing was registered there meanwhile.
    local left
    left=$(find "$binfmt" -mindepth 1 -maxdepth 1 ! -name register ! -name status | head -n1)
    if [[ -z $left ]]; then
      umount "$binfmt" || echo "could not unmount $binfmt" >&2
    else
      echo "left $binfmt mounted: $left was registered during this run" >&2
    fi
  fi
  mounted_binfmt=0
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A run that was killed (SIGKILL: a time-out, the OOM killer) could not
# take its registration back, and every i386 program on the machine would
# go on running through qemu. Such an entry has this script's name with the
# number of a process that is gone or no longer this script (or is this
# run, which has registered nothing yet); it is removed before anything is
# decided. The entries of other runs still going, and all others, stay.
remove_stale_registrations() {
  local e pid
  [[ $(id -u) -eq 0 ]] && mountpoint -q "$binfmt" || return 0
  for e in "$binfmt"/colorprobe-qemu-i386-*; do
    pid=${e##*-}
    [[ -e $e && $pid =~ ^[0-9]+$ ]] || continue
    if [[ $pid != "$$" ]] && tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q 'test-windows\.sh'; then
      continue
    fi
    echo "--- removing ${e##*/}, left registered by a run that ended without taking it back"
    echo -1 >"$e" || echo "could not remove $e" >&2
  done
}

# An enabled binfmt_misc entry that runs programs with qemu-i386, if any.
qemu_i386_entry() {
  local e
  for e in "$binfmt"/*; do
    [[ -f $e && ${e##*/} != register && ${e##*/} != status ]] || continue
    if [[ $(head -n1 "$e") == enabled ]] && grep -q '^interpreter .*qemu-i386' "$e"; then
      echo "${e##*/}"
      return 0
    fi
  done
  return 1
}

# Mounts binfmt_misc if needed and registers qemu-i386 under this run's name;
# false, with i386_reason extended, when that cannot be done.
begin_emulation() {
  [[ $own_registration -eq 1 ]] || return 0
  if ! mountpoint -q "$binfmt"; then
    mount -t binfmt_misc binfmt_misc "$binfmt" || {
      i386_reason+=", and binfmt_misc could not be mounted"
      return 1
    }
    mounted_binfmt=1
  fi
  # F: qemu is opened now, so it also runs inside other mount namespaces.
  printf '%s' ":$entry:M::$i386_magic:$i386_mask:$qemu_i386:F" >"$binfmt/register" || {
    i386_reason+=", and qemu-i386 could not be registered"
    cleanup
    return 1
  }
  registered=1
}

# "qemu-i386 10.0.2" for the emulator at $1, or nothing when it does not
# answer.
qemu_version() {
  local line
  line=$("$1" --version 2>/dev/null | head -n1) || true
  if [[ $line =~ version\ ([0-9][0-9.]*) ]]; then echo "qemu-i386 ${BASH_REMATCH[1]}"; fi
}

# Decides how 32-bit programs run here: sets i386_way to native, emulated or
# none, with i386_reason saying why (none) or how (emulated) for the log. A
# registration of this run's own is made only while the 32-bit tests run:
# while it is there, every 32-bit program on the machine runs through qemu,
# the 32-bit half of a 64-bit Wine prefix's set-up included.
choose_i386_way() {
  local version existing interpreter qemu
  i386_reason=
  own_registration=0
  if version=$("${loader[i686]}" --version 2>&1); then
    i386_version=$version
    if existing=$(qemu_i386_entry); then
      interpreter=$(sed -n 's/^interpreter //p' "$binfmt/$existing")
      qemu=$(qemu_version "$interpreter")
      i386_way=emulated
      i386_reason="through ${qemu:-$interpreter} (registered before this run as $existing)"
    else
      i386_way=native
    fi
    return 0
  fi
  i386_way=none
  if [[ $version != *"Exec format error"* ]]; then
    i386_reason="${loader[i686]} does not start ($version)"
    return 0
  fi
  i386_reason="this kernel cannot execute i386 programs"
  if [[ ! -x $qemu_i386 ]]; then
    i386_reason+=", and $qemu_i386 is not installed (qemu-user $qemu_min_major or later:"
    i386_reason+=" scripts/install-deps.sh windows)"
    return 0
  fi
  qemu=$(qemu_version "$qemu_i386")
  if [[ ! $qemu =~ \ ([0-9]+)\. ]] || ((BASH_REMATCH[1] < qemu_min_major)); then
    i386_reason+=", and $qemu_i386 is ${qemu:-of no known version}: Wine's own processes"
    i386_reason+=" need qemu $qemu_min_major or later (scripts/install-deps.sh windows)"
    return 0
  fi
  if [[ $(id -u) -ne 0 ]]; then
    i386_reason+=", and registering qemu-i386 with binfmt_misc needs root"
    return 0
  fi
  if ! grep -qw binfmt_misc /proc/filesystems; then
    i386_reason+=", and it has no binfmt_misc"
    return 0
  fi
  own_registration=1
  begin_emulation || return 0
  version=$("${loader[i686]}" --version 2>&1) || {
    i386_reason+=", and ${loader[i686]} does not start under $qemu ($version)"
    cleanup
    return 0
  }
  cleanup
  i386_version=$version
  i386_way=emulated
  i386_reason="through $qemu (this kernel cannot execute i386 programs)"
}

i386_way=native
i386_reason=
if [[ -z $only || $only == i686 ]]; then
  remove_stale_registrations
  choose_i386_way
  echo "--- 32-bit programs on this host: $i386_way${i386_reason:+, $i386_reason}"
fi

declare -A time_scale=([i686]=1 [x86_64]=1)
[[ $i386_way == emulated ]] && time_scale[i686]=$emulated_time_scale
for arch in i686 x86_64; do
  echo "--- build mingw-$arch"
  cmake --preset "mingw-$arch" -DCOLORPROBE_WINE_TIME_SCALE="${time_scale[$arch]}" >/dev/null
  cmake --build --preset "mingw-$arch" -j 2
done

ran=()
not_run=()
failed=()
wine_runs=0
for arch in i686 x86_64; do
  what="${bits[$arch]}-bit Windows programs"
  # What needs no Wine runs for every build.
  if ! ctest --preset "mingw-$arch" -L no_wine; then
    failed+=("$what: the checks without Wine FAILED")
  fi
  if [[ -n $only && $only != "$arch" ]]; then
    not_run+=("$what not run: COLORPROBE_WINE_ARCH=$only")
    continue
  fi
  how=""
  if [[ $arch == i686 ]]; then
    case $i386_way in
    none)
      not_run+=("$what not run: $i386_reason")
      continue
      ;;
    emulated)
      how=" $i386_reason"
      ;;
    esac
  fi
  # Ask the loader itself, not the package manager: the package installs
  # whether or not the kernel can execute it.
  # Under this run's own registration it was asked while registered.
  if [[ -n $how ]]; then
    version=$i386_version
  elif ! version=$("${loader[$arch]}" --version 2>&1); then
    reason="${loader[$arch]} does not start ($version)"
    [[ $version == *"Exec format error"* ]] &&
      reason="this kernel cannot execute ${kernel_needs[$arch]} programs"
    not_run+=("$what not run: $reason")
    continue
  fi
  wine_runs=$((wine_runs + 1))
  if [[ -n $how ]]; then
    echo "--- Wine tests, mingw-$arch, emulated$how: all of them"
  else
    echo "--- Wine tests, mingw-$arch, native: all of them"
  fi
  echo "($version, ${loader[$arch]}; time limits x${time_scale[$arch]})"
  started=$SECONDS
  ctest_log=build/mingw-$arch/wine-tests.log
  status=0
  if [[ -z $how ]] || begin_emulation; then
    ctest --preset "mingw-$arch" -LE no_wine 2>&1 | tee "$ctest_log" || status=$?
    cleanup
  else
    echo "$i386_reason" >"$ctest_log"
    status=1
  fi
  took=$((SECONDS - started))
  in="$((took / 60)) min $((took % 60)) s"
  # CTest's own count, e.g. "100% tests passed, 0 tests failed out of 6".
  counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -n1 || true)
  tally="the Wine tests"
  if [[ -n $counts ]]; then
    total=${counts##* }
    tally="$((total - ${counts%% *})) of $total Wine tests"
  fi
  if [[ $status -eq 0 ]]; then
    ran+=("$what: $tally passed under ${loader[$arch]}$how, in $in")
  else
    failed+=("$what: Wine tests FAILED under ${loader[$arch]}$how ($tally passed, in $in)")
  fi
  # The benchmark's figures, as it printed them. Emulated, it still checks
  # that the two ways of reading the screen agree, but its times are qemu's
  # as much as the program's.
  bench_log=build/mingw-$arch/wine-session/logs/colorprobe_screen_bench-3.log
  if [[ -f $bench_log ]]; then
    emulated_note=
    [[ -n $how ]] &&
      emulated_note=", EMULATED$how: these times are the emulator's as much as the program's"
    echo "--- screen-read benchmark, mingw-$arch$emulated_note"
    cat "$bench_log"
  fi
  if [[ -n $how ]]; then
    echo "--- idle cost, mingw-$arch: skipped, emulated$how: the CPU time would be qemu's"
    continue
  fi
  # What the program costs while idle, for the log only.
  echo "--- idle cost, mingw-$arch"
  WINELOADER=${loader[$arch]} WINESERVER=/usr/lib/wine/wineserver${bits[$arch]} \
    WINEARCH=${winearch[$arch]} \
    bench/measure-idle.sh windows "build/mingw-$arch/src/platform/win32/ColorProbe.exe" ||
    failed+=("$what: the idle measurement could not run")
done

echo "--- Windows summary"
for line in "${ran[@]}" "${failed[@]}" "${not_run[@]}"; do echo "$line"; done
if [[ $wine_runs -eq 0 ]]; then
  echo "No Windows test program ran on this host." >&2
  exit 1
fi
[[ ${#failed[@]} -eq 0 ]]
