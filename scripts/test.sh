#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain build, the Debian
# packages and their checks, the address and undefined-behaviour sanitizer build, the
# thread-sanitizer build, and a bounded run of every fuzz target (clang, libFuzzer, address and
# undefined-behaviour sanitizers).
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
# The Debian packages: built in build-deb (the libraries and programs only, so it stays quick),
# their file lists checked against the install manifest, their maintainer scripts run against
# a temporary unixODBC folder and a query run from their unpacked files.
echo "=== packages"
"$top/scripts/package.sh" "$top/build-deb"
"$top/scripts/check_packages.sh" "$top/build-deb"
run build-asan -DZUK_SANITIZE="address;undefined" -DZUK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run build-tsan -DZUK_SANITIZE=thread -DZUK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Each fuzz target runs for fuzz_seconds from the seeds (the golden images and the files the
# seed writer makes) plus what earlier runs found; fuzz_jobs of them run side by side (half the
# processors: the transport targets run threads of their own), so the whole stage takes about
# fuzz_seconds times the number of targets over fuzz_jobs. Crash inputs land in
# build-fuzz/artifacts, each target's output in build-fuzz/logs.
fuzz_seconds=${ZUK_FUZZ_SECONDS:-20}
fuzz_jobs=${ZUK_FUZZ_JOBS:-$(( jobs > 1 ? jobs / 2 : 1 ))}
fuzz() {
  local dir=$top/build-fuzz
  echo "=== build fuzz targets"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DZUK_FUZZ=ON -DZUK_SANITIZE="address;undefined" -DZUK_TESTS=OFF -DZUK_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$jobs" --target zuk_fuzzers
  "$dir/bin/zuk_fuzz_seeds" "$dir/corpus"
  mkdir -p "$dir/artifacts" "$dir/logs"
  local names=() failed=0
  for bin in "$dir"/bin/fuzz_*; do
    local name; name=$(basename "$bin")
    while (( $(jobs -rp | wc -l) >= fuzz_jobs )); do wait -n || true; done
    echo "=== fuzz $name (${fuzz_seconds} s)"
    rm -f "$dir/logs/$name.rc"
    (
      rc=0
      ASAN_OPTIONS="abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
        "$bin" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/artifacts/$name-" "$dir/corpus/$name" >"$dir/logs/$name.log" 2>&1 \
        || rc=$?
      echo "$rc" >"$dir/logs/$name.rc"
    ) &
    names+=("$name")
  done
  wait
  for name in "${names[@]}"; do
    if [[ "$(cat "$dir/logs/$name.rc" 2>/dev/null)" != 0 ]]; then
      echo "=== fuzz $name FAILED"; tail -40 "$dir/logs/$name.log"; failed=1
    else
      grep -ah "DONE" "$dir/logs/$name.log" | sed "s/^/    $name: /"
    fi
  done
  return $failed
}
fuzz
echo "=== all tests passed"
