#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain build, the address and
# undefined-behaviour sanitizer build, the thread-sanitizer build, and a bounded run of every
# fuzz target (clang, libFuzzer, address and undefined-behaviour sanitizers).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
run() {
  local dir=$1; shift
  echo "=== build $dir $*"
  "$top/scripts/build.sh" "$top/$dir" "$@"
  echo "=== test $dir"
  (cd "$top/$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}
run build
run build-asan -DZUK_SANITIZE="address;undefined" -DZUK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run build-tsan -DZUK_SANITIZE=thread -DZUK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Each fuzz target runs for fuzz_seconds from the seeds (the golden images) plus what earlier
# runs found; all run side by side. Crash inputs land in build-fuzz/artifacts.
fuzz_seconds=${ZUK_FUZZ_SECONDS:-30}
fuzz() {
  local dir=$top/build-fuzz
  echo "=== build fuzz targets"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DZUK_FUZZ=ON -DZUK_SANITIZE="address;undefined" -DZUK_TESTS=OFF -DZUK_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$jobs" --target zuk_fuzzers
  "$dir/bin/zuk_fuzz_seeds" "$dir/corpus"
  mkdir -p "$dir/artifacts" "$dir/logs"
  local pids=() names=() failed=0
  for bin in "$dir"/bin/fuzz_*; do
    local name; name=$(basename "$bin")
    echo "=== fuzz $name (${fuzz_seconds} s)"
    ASAN_OPTIONS="abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
      "$bin" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/artifacts/$name-" "$dir/corpus/$name" >"$dir/logs/$name.log" 2>&1 &
    pids+=($!); names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "=== fuzz ${names[$i]} FAILED"; tail -40 "$dir/logs/${names[$i]}.log"; failed=1
    else
      grep -h "DONE" "$dir/logs/${names[$i]}.log" | sed "s/^/    ${names[$i]}: /"
    fi
  done
  return $failed
}
fuzz
echo "=== all tests passed"
