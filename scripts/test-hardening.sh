#!/usr/bin/env bash
# Hardening: the core's tests under AddressSanitizer and UndefinedBehavior-
# Sanitizer, the fault tests of saving and loading on the real file system,
# then each fuzzer for a bounded time (FUZZ_SECONDS, 60 by default). Fails
# when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-60}

echo "--- core tests with sanitizers (preset asan)"
cmake --preset asan
cmake --build --preset asan -j 2
ctest --preset asan --no-tests=error

echo "--- fault tests of saving and loading"
cmake -S tests/fault -B build/fault -G Ninja
cmake --build build/fault -j 2
build/fault/colorprobe_fault_tests

echo "--- fuzzers, ${fuzz_seconds} s each"
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j 2
status=0
for target in mask_file strtoint; do
  # New inputs go to the build folder; the committed seeds stay as they are.
  corpus=build/fuzz/corpus/$target
  log=build/fuzz/$target.log
  mkdir -p "$corpus"
  options=(-max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=1
           -artifact_prefix="build/fuzz/$target-")
  [[ -f tests/fuzz/$target.dict ]] && options+=(-dict="tests/fuzz/$target.dict")
  echo "$target:"
  if "build/fuzz/${target}_fuzz" "${options[@]}" "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1
  then
    grep -E "INITED|DONE|^Done|stat::(number_of_executed_units|new_units_added|peak_rss)" "$log"
  else
    echo "$target fuzzer FAILED; the end of $log:"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
