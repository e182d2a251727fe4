#!/usr/bin/env bash
# The statement benchmark end to end: builds bench/statement_bench, starts our data server on a
# SQLite file of its own on a free loopback port, writes the ODBC settings into its own folder
# and runs statement_bench for each threads x connections pair, printing the machine's load
# average with each. Everything it makes lives in build-bench/statement_bench_run
# (ZUK_BENCH_DIR), made afresh on every run; the server is stopped when it ends. Its exit status
# is the first failing statement_bench's, else 0.
#
#   ZUK_BENCH_PAIRS       "THREADSxCONNECTIONS ..." ("1x1 16x16 64x64 16x4 64x8")
#   ZUK_BENCH_STATEMENTS  statements per thread and run (200)
#   ZUK_BENCH_REPEAT      runs of each pair, the best counts (3)
#   ZUK_BENCH_BUILD       the build tree (build-bench, configured with the benchmarks, RelWithDebInfo)
#   ZUK_BENCH_DIR         the folder of the run (statement_bench_run in the build tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pairs=${ZUK_BENCH_PAIRS:-1x1 16x16 64x64 16x4 64x8}
statements=${ZUK_BENCH_STATEMENTS:-200}
repeat=${ZUK_BENCH_REPEAT:-3}
build=${ZUK_BENCH_BUILD:-$top/build-bench}
work=${ZUK_BENCH_DIR:-$build/statement_bench_run}
case "$statements" in ''|*[!0-9]*) echo "ZUK_BENCH_STATEMENTS must be a number" >&2; exit 2 ;; esac
case "$repeat" in ''|*[!0-9]*) echo "ZUK_BENCH_REPEAT must be a number" >&2; exit 2 ;; esac
for p in $pairs; do
  [[ "$p" =~ ^[0-9]+x[0-9]+$ ]] || { echo "ZUK_BENCH_PAIRS: $p is not THREADSxCONNECTIONS" >&2; exit 2; }
done

if [ "$(id -u)" -eq 0 ]; then "$top/scripts/setup.sh"; fi
cmake -S "$top" -B "$build" -G Ninja -DZUK_TESTS=OFF -DZUK_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target statement_bench

secret() {  # letters and digits, never on a command line
  local s
  s=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Z0-9')
  echo "${s:0:$1}"
}

# The folder is emptied only when an earlier run made it (its mark file is there).
if [ -e "$work" ] && [ ! -e "$work/.statement-bench" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "$work is not empty and was not made by this script; set ZUK_BENCH_DIR" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work"
touch "$work/.statement-bench"
umask 077
password=$(secret 16)
signon_key=$(secret 8)

ds_pid=
stop_server() {
  if [ -n "$ds_pid" ]; then kill "$ds_pid" 2>/dev/null || true; wait "$ds_pid" 2>/dev/null || true; fi
}
trap stop_server EXIT

. "$top/bench/data_server.sh"
start_data_server

cat >"$work/odbcinst.ini" <<INI
[ZUK]
Description = zukdrv32
Driver = $build/lib/libzukdrv32.so
INI
cat >"$work/odbc.ini" <<INI
[ZUKBENCH]
Driver = ZUK
LOCATION = TCP/127.0.0.1/$ds_port
INI
# Every connection takes about 120 KB of the driver's control pool (its handler task and
# sessions), every statement more: the default pool of 1 MB holds 7 connections, so the
# settings give it 64 MB ("MESSAGE POOL SIZE").
cat >"$work/registry.reg" <<INI
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]
"VZINSTALLPATH"="$build/lib"
"SIGNON KEY"="$signon_key"
"TRACE LEVEL"="8"
"MESSAGE POOL SIZE"="67108864"
INI
# The connection string carries the password: it goes to statement_bench in a file of mode 0600.
printf 'DSN=ZUKBENCH;UID=bench;PWD=%s\n' "$password" >"$work/connection"
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini
export ZUK_REGISTRY=$work/registry.reg

status=0
for p in $pairs; do
  threads=${p%x*}
  connections=${p#*x}
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bin/statement_bench" --connection-file "$work/connection" --threads "$threads" \
    --connections "$connections" --statements "$statements" --repeat "$repeat" \
    || { rc=$?; [ "$status" -eq 0 ] && status=$rc; }
done
exit "$status"
