#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain build, the address and
# undefined-behaviour sanitizer build, and the thread-sanitizer build.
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
echo "=== all tests passed"
