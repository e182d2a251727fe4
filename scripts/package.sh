#!/usr/bin/env bash
# Builds the Debian packages: scripts/package.sh [build-dir] (default build-deb). The tree is
# configured for the prefix /usr (the multiarch library directory, the driver in its odbc/
# folder), built without tests and benchmarks, and `cpack -G DEB` writes zuk-odbc, zuk-qt (when
# Qt 6 is there) and zuk-dev into <build-dir>/packages. ZUK_BUILD_JOBS caps the parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$top/build-deb}")
# The optimisation of the tested builds (-O2), without debug information: cpack strips the files.
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DZUK_TESTS=OFF -DZUK_BENCH=OFF -DZUK_FUZZ=OFF -DZUK_SANITIZE= >/dev/null
cmake --build "$dir" -j "${ZUK_BUILD_JOBS:-$(nproc)}"
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >"$dir/cpack.log") || { cat "$dir/cpack.log" >&2; exit 1; }
ls "$dir"/packages/*.deb
