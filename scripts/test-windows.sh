#!/usr/bin/env bash
# The Windows builds: cross-builds the 32-bit (mingw-i686) and the 64-bit
# (mingw-x86_64) ColorProbe.exe with their test programs on every host, then
# runs the Wine tests through CTest for each architecture this host can run.
# Wine's 32-bit loader needs a kernel that executes i386 programs, which not
# every machine has; the 64-bit loader runs wherever x86-64 Linux does.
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

for arch in i686 x86_64; do
  echo "--- build mingw-$arch"
  cmake --preset "mingw-$arch" >/dev/null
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
  # Ask the loader itself, not the package manager: the package installs
  # whether or not the kernel can execute it.
  if ! version=$("${loader[$arch]}" --version 2>&1); then
    reason="${loader[$arch]} does not start ($version)"
    [[ $version == *"Exec format error"* ]] &&
      reason="this kernel cannot execute ${kernel_needs[$arch]} programs"
    not_run+=("$what not run: $reason")
    continue
  fi
  wine_runs=$((wine_runs + 1))
  echo "--- Wine tests, mingw-$arch ($version, ${loader[$arch]})"
  if ctest --preset "mingw-$arch" -LE no_wine; then
    ran+=("$what: all Wine tests passed under ${loader[$arch]}")
  else
    failed+=("$what: Wine tests FAILED under ${loader[$arch]}")
  fi
  # The benchmark's figures, as it printed them.
  bench_log=build/mingw-$arch/wine-session/logs/colorprobe_screen_bench-3.log
  if [[ -f $bench_log ]]; then
    echo "--- screen-read benchmark, mingw-$arch"
    cat "$bench_log"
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
