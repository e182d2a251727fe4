#!/usr/bin/env bash
# The fetch benchmark end to end: installs what is missing (scripts/packages.txt and
# bench/packages.txt), builds, fills the same table of (INTEGER, DECIMAL(15,2), VARCHAR(60),
# TIMESTAMP) rows into a PostgreSQL cluster of its own, a SQLite file for the SQLite ODBC
# driver and a SQLite file that our data server serves, writes the ODBC settings of the data
# sources into its own folder, and runs bench/fetch_bench over them: our driver with its
# default settings and with block fetch, psqlodbc and the SQLite ODBC driver, each reader in a
# process of its own, round after round. Everything it makes lives in
# build-bench/fetch_bench_run (ZUK_BENCH_DIR), made afresh on every run; the servers it starts
# are stopped when it ends. Its exit status is fetch_bench's.
#
#   ZUK_BENCH_ROWS    rows of the table (1000000)
#   ZUK_BENCH_REPEAT  rounds over every reader; median and best are reported (5)
#   ZUK_BENCH_FETCH_BUFFER  our driver's fetch buffer size with block fetch (262144)
#   ZUK_BENCH_READERS the readers of a round ("ours-default ours-block psqlodbc sqliteodbc")
#   ZUK_BENCH_BASE_BUILD  another build tree (an earlier version, built with the benchmarks)
#                     whose driver and data server are measured beside ours in every round
#                     as base-default and base-block
#   ZUK_BENCH_BUILD   the build tree (build-bench, configured with the benchmarks, RelWithDebInfo)
#   ZUK_BENCH_DIR     the folder of the run (fetch_bench_run in the build tree)
#   ZUK_BENCH_WRAP    a command line put in front of every fetch_bench run, split at blanks,
#                     for a profile: with one reader and one round, e.g.
#                     "perf record -g -o /tmp/driver.data --"
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rows=${ZUK_BENCH_ROWS:-1000000}
repeat=${ZUK_BENCH_REPEAT:-5}
fetch_buffer=${ZUK_BENCH_FETCH_BUFFER:-262144}
build=${ZUK_BENCH_BUILD:-$top/build-bench}
work=${ZUK_BENCH_DIR:-$build/fetch_bench_run}
case "$rows" in ''|*[!0-9]*) echo "ZUK_BENCH_ROWS must be a number" >&2; exit 2 ;; esac
case "$repeat" in ''|*[!0-9]*) echo "ZUK_BENCH_REPEAT must be a number" >&2; exit 2 ;; esac
case "$fetch_buffer" in ''|*[!0-9]*) echo "ZUK_BENCH_FETCH_BUFFER must be a number" >&2; exit 2 ;; esac
base=${ZUK_BENCH_BASE_BUILD:-}
if [ -n "$base" ]; then
  base=$(cd "$base" && pwd)
  for f in bin/zukdatasrv lib/libzukdrv32.so; do
    [ -e "$base/$f" ] || { echo "ZUK_BENCH_BASE_BUILD has no $f" >&2; exit 2; }
  done
fi

# --- packages and build ---------------------------------------------------------------------
if [ "$(id -u)" -eq 0 ]; then
  "$top/scripts/setup.sh"
  "$top/scripts/setup.sh" "$top/bench/packages.txt"
fi
cmake -S "$top" -B "$build" -G Ninja -DZUK_TESTS=OFF -DZUK_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target fetch_bench

odbc_driver() {  # the path of a Debian ODBC driver library, by file name
  local f
  for f in /usr/lib/*/odbc/"$1"; do
    [ -e "$f" ] && { echo "$f"; return 0; }
  done
  echo "no $1 (package $2)" >&2
  return 1
}
psqlodbc=$(odbc_driver psqlodbca.so odbc-postgresql)
sqliteodbc=$(odbc_driver libsqlite3odbc.so libsqliteodbc)
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pgbin/initdb" ] || { echo "no PostgreSQL server (package postgresql)" >&2; exit 1; }

# A secret of letters and digits, never on a command line.
secret() {
  local s
  s=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Z0-9')
  echo "${s:0:$1}"
}
# A loopback port nothing listens on now.
free_port() {
  local p
  for _ in $(seq 1 100); do
    p=$(( 20000 + RANDOM % 30000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  echo "no free loopback port" >&2
  return 1
}

# The folder is emptied only when an earlier run made it (its mark file is there).
if [ -e "$work" ] && [ ! -e "$work/.fetch-bench" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "$work is not empty and was not made by this script; set ZUK_BENCH_DIR" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work"
touch "$work/.fetch-bench"
chmod 0755 "$work"
umask 077
password=$(secret 16)
signon_key=$(secret 8)

# --- the servers are stopped whatever happens -----------------------------------------------
ds_pid=
base_pid=
pg_data=
pg_tmp=
as_pg=()
stop_servers() {
  if [ -n "$ds_pid" ]; then kill "$ds_pid" 2>/dev/null || true; wait "$ds_pid" 2>/dev/null || true; fi
  if [ -n "$base_pid" ]; then kill "$base_pid" 2>/dev/null || true; wait "$base_pid" 2>/dev/null || true; fi
  if [ -n "$pg_data" ] && [ -f "$pg_data/postmaster.pid" ]; then
    "${as_pg[@]}" "$pgbin/pg_ctl" -D "$pg_data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  if [ -n "$pg_tmp" ]; then rm -rf "$pg_tmp"; fi
}
trap stop_servers EXIT

# --- the rows -------------------------------------------------------------------------------
# Row i: id i; amount (i * 7919 mod 10^8) / 100; name "name NNNNNNN " and 5 to 44 letters;
# stamp 2024-01-01 00:00:00 plus i seconds and (i * 37 mod 10^6) microseconds.
letters=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789
table='CREATE TABLE bench_rows (id INTEGER, amount DECIMAL(15,2), name VARCHAR(60), stamp TIMESTAMP)'

sqlite_rows() {  # FILE STAMP-FORMAT: the table in a SQLite file, the stamps in that strftime form
  sqlite3 "$1" <<EOF
PRAGMA journal_mode = WAL;
$table;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO bench_rows
  SELECT i, ((i * 7919) % 100000000) / 100.0,
         printf('name %07d %s', i, substr('$letters', 1, 5 + i % 40)),
         strftime('$2', '2024-01-01', '+' || i || ' seconds') || printf('.%06d', (i * 37) % 1000000)
  FROM n;
EOF
}

echo "filling $rows rows into the SQLite file of the SQLite ODBC driver"
sqlite_rows "$work/sqliteodbc.db" '%Y-%m-%d %H:%M:%S' >/dev/null
# Our data server hands timestamps over as SQLite holds them, in the host form
# YYYY-MM-DD-HH.MM.SS.NNNNNN.
echo "filling $rows rows into the SQLite file of our data server"
sqlite_rows "$work/ours.db" '%Y-%m-%d-%H.%M.%S' >/dev/null
# The comparison build's server reads a copy of its own.
if [ -n "$base" ]; then cp "$work/ours.db" "$work/base.db"; fi

# --- PostgreSQL -----------------------------------------------------------------------------
# Run as root, the cluster belongs to the postgres user (PostgreSQL refuses to run as root);
# its folder goes to /tmp when that user cannot reach that folder.
pg_dir=$work/pg
if [ "$(id -u)" -eq 0 ]; then
  as_pg=(runuser -u postgres --)
  if ! "${as_pg[@]}" test -x "$work"; then
    pg_tmp=$(mktemp -d /tmp/zuk-bench-pg.XXXXXX)
    pg_dir=$pg_tmp
  fi
  mkdir -p "$pg_dir"
  chown postgres: "$pg_dir"
else
  mkdir -p "$pg_dir"
fi
pg_data=$pg_dir/data
printf '%s\n' "$password" >"$pg_dir/pwfile"
[ "$(id -u)" -eq 0 ] && chown postgres: "$pg_dir/pwfile"
"${as_pg[@]}" "$pgbin/initdb" -D "$pg_data" -U bench --pwfile="$pg_dir/pwfile" \
  --auth=scram-sha-256 -E UTF8 --locale=C >"$work/initdb.log" 2>&1 \
  || { cat "$work/initdb.log" >&2; exit 1; }
rm -f "$pg_dir/pwfile"
started=
for _ in 1 2 3; do
  pg_port=$(free_port)
  cat >>"$pg_data/postgresql.conf" <<EOF
port = $pg_port
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
EOF
  if "${as_pg[@]}" "$pgbin/pg_ctl" -D "$pg_data" -l "$pg_dir/server.log" -w start >/dev/null; then
    started=1
    break
  fi
done
[ -n "$started" ] || { cat "$pg_dir/server.log" >&2; exit 1; }
printf '127.0.0.1:%s:*:bench:%s\n' "$pg_port" "$password" >"$work/pgpass"
export PGPASSFILE=$work/pgpass
psql_bench() { psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U bench "$@"; }
psql_bench -d postgres -c 'CREATE DATABASE bench'
echo "filling $rows rows into PostgreSQL on port $pg_port"
psql_bench -d bench <<EOF
$table;
INSERT INTO bench_rows
  SELECT i, ((i::bigint * 7919) % 100000000) / 100.0,
         format('name %s %s', lpad(i::text, 7, '0'), substr('$letters', 1, 5 + i % 40)),
         timestamp '2024-01-01' + i * interval '1 second'
           + ((i::bigint * 37) % 1000000) * interval '1 microsecond'
  FROM generate_series(1, $rows) AS g(i);
VACUUM ANALYZE bench_rows;
EOF

# --- our data server ------------------------------------------------------------------------
. "$top/bench/data_server.sh"
if [ -n "$base" ]; then
  start_data_server "$base" "$work/base.db" base-dataserver
  base_pid=$ds_pid base_port=$ds_port
fi
start_data_server

# --- ODBC settings, all in the benchmark's folder ---------------------------------------------
cat >"$work/odbcinst.ini" <<EOF
[ZUK]
Description = zukdrv32
Driver = $build/lib/libzukdrv32.so

[PSQL]
Description = psqlodbc
Driver = $psqlodbc

[SQLITE3]
Description = SQLite ODBC driver
Driver = $sqliteodbc
EOF
if [ -n "$base" ]; then
  printf '\n[ZUKBASE]\nDescription = zukdrv32 of %s\nDriver = %s\n' "$base" "$base/lib/libzukdrv32.so" \
    >>"$work/odbcinst.ini"
fi
cat >"$work/odbc.ini" <<EOF
[ZUKBENCH]
Driver = ZUK
LOCATION = TCP/127.0.0.1/$ds_port

[PGBENCH]
Driver = PSQL
Servername = 127.0.0.1
Port = $pg_port
Database = bench

[SQLITEBENCH]
Driver = SQLITE3
Database = $work/sqliteodbc.db
EOF
if [ -n "$base" ]; then
  printf '\n[ZUKBASEBENCH]\nDriver = ZUKBASE\nLOCATION = TCP/127.0.0.1/%s\n' "$base_port" >>"$work/odbc.ini"
fi
# The driver's settings, as README.md's set-up has them: its install folder, the data server's
# sign-on key, no tracing, the code pages (IBM-37 on the server, UTF-8 here, through ICU). Two
# files: one with the default fetch buffer (no "FETCH BUFFER SIZE": every block is a request),
# one with ZUK_BENCH_FETCH_BUFFER (above 64 KiB results stream, the server sending blocks ahead
# to the driver's fetch-ahead task).
registry() {  # FILE [FETCH-BUFFER-SIZE [BUILD]]
  cat >"$1" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]
"VZINSTALLPATH"="${3:-$build}/lib"
"SIGNON KEY"="$signon_key"
"TRACE LEVEL"="8"
"USE ICU"="Y"
"SERVER CODEPAGE"="IBM-37"
"LOCAL CODEPAGE"="UTF-8"
EOF
  if [ -n "${2:-}" ]; then printf '"FETCH BUFFER SIZE"="%s"\n' "$2" >>"$1"; fi
}
registry "$work/registry-default.reg"
registry "$work/registry-block.reg" "$fetch_buffer"
if [ -n "$base" ]; then
  registry "$work/registry-base-default.reg" "" "$base"
  registry "$work/registry-base-block.reg" "$fetch_buffer" "$base"
fi
# The connection strings carry the passwords, so they go to fetch_bench in files of mode 0600.
echo "ours-default DSN=ZUKBENCH;UID=bench;PWD=$password" >"$work/sources-ours-default"
echo "ours-block DSN=ZUKBENCH;UID=bench;PWD=$password" >"$work/sources-ours-block"
echo "psqlodbc DSN=PGBENCH;UID=bench;PWD=$password" >"$work/sources-psqlodbc"
echo "sqliteodbc DSN=SQLITEBENCH" >"$work/sources-sqliteodbc"
if [ -n "$base" ]; then
  echo "base-default DSN=ZUKBASEBENCH;UID=bench;PWD=$password" >"$work/sources-base-default"
  echo "base-block DSN=ZUKBASEBENCH;UID=bench;PWD=$password" >"$work/sources-base-block"
fi
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini

# --- the measurement ------------------------------------------------------------------------
# The driver reads its settings once per process, so every reader runs in a process of its own,
# one after the other, and the rounds go over all of them, so that a passing load on the machine
# falls on all alike. Every run goes to the runs file; the summary gives median and best.
status=0
readers="ours-default ours-block psqlodbc sqliteodbc"
if [ -n "$base" ]; then readers="ours-default base-default ours-block base-block psqlodbc sqliteodbc"; fi
runs=$work/runs.tsv
read -r -a wrap <<<"${ZUK_BENCH_WRAP:-}"
: >"$runs"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$repeat"); do
  for reader in ${ZUK_BENCH_READERS:-$readers}; do
    case "$reader" in
      ours-default) reg=$work/registry-default.reg ;;
      base-default) reg=$work/registry-base-default.reg ;;
      base-block) reg=$work/registry-base-block.reg ;;
      *) reg=$work/registry-block.reg ;;
    esac
    ZUK_REGISTRY=$reg "${wrap[@]}" "$build/bin/fetch_bench" --query 'SELECT id, amount, name, stamp FROM bench_rows' \
      --rows "$rows" --sum "$(( rows * (rows + 1) / 2 ))" --repeat 1 \
      --rowset psqlodbc:1000 --runs-file "$runs" --sources "$work/sources-$reader" \
      >>"$work/fetch_bench.out" 2>&1 || { status=$?; tail -n 20 "$work/fetch_bench.out" >&2; }
  done
  echo "round $round of $repeat done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/fetch_bench" --summary "$runs" --rows "$rows" || status=$?
exit "$status"
