#!/usr/bin/env bash
# The main job: installs what is missing, builds the driver and the data server, prepares a
# demonstration set-up in build/demo (database, users file, sign-on key, settings, the driver
# and the ZUKDEMO data source registered with unixODBC there, not in /etc), starts the data
# server on a free loopback port, runs a short isql session against it and stops the server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
demo=$build/demo

"$top/scripts/setup.sh"

echo "=== build"
cmake -S "$top" -B "$build" -G Ninja >/dev/null
targets=(zukdrv32 ZUKVHS111 ZUKSKT ZUKLCL zuklog zukdatasrv zuk_catalogue)
known=$(cmake --build "$build" --target help)
if grep -q '^zuklogindlg:' <<<"$known"; then targets+=(zuklogindlg); fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

echo "=== demonstration set-up in $demo"
umask 077
mkdir -p "$demo"
chmod 700 "$demo"
server=$build/bin/zukdatasrv
# A random text of that many letters and digits.
random_text() { LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1" || true; }

# The user demo with a random password, kept (mode 0600) for later sessions by hand.
if [ ! -s "$demo/demo.password" ]; then random_text 16 >"$demo/demo.password"; fi
password=$(cat "$demo/demo.password")
printf '%s\n' "$password" | "$server" --add-user "$demo/users" demo
# The sign-on key the driver and the server share: random, 8 characters, mode 0600.
if [ ! -s "$demo/signon.key" ]; then random_text 8 | tr 'a-z' 'A-Z' >"$demo/signon.key"; echo >>"$demo/signon.key"; fi
key=$(head -n 1 "$demo/signon.key")

# The driver's settings: the registry file that ZUK_REGISTRY names (mode 0600: it holds the key).
"$top/scripts/demo_registry.sh" "$build" "$key" >"$demo/registry.reg"
export ZUK_REGISTRY=$demo/registry.reg
export ODBCSYSINI=$demo ODBCINSTINI=odbcinst.ini ODBCINI=$demo/odbc.ini

echo "=== data server"
rm -f "$demo/record"
"$server" --listen 127.0.0.1:0 --db "$demo/demo.db" --users "$demo/users" \
  --signon-key-file "$demo/signon.key" --record "$demo/record" >"$demo/server.out" 2>"$demo/server.log" &
server_pid=$!
source "$top/scripts/lib/listening_port.sh"
stop_server() {
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    echo "=== data server stopped"
  fi
}
trap stop_server EXIT
port=$(listening_port "$demo/server.out" "$server_pid" 300)
if [ -z "$port" ]; then echo "the data server did not start:" >&2; cat "$demo/server.log" >&2; exit 1; fi
head -n 1 "$demo/server.out"

echo "=== unixODBC registration in $demo"
: >"$demo/odbcinst.ini"
: >"$demo/odbc.ini"
odbcinst -i -d -r >/dev/null <<EOF
[ZUK]
Description = zukdrv32, the ODBC driver of the Lumi Vantrel data server
Driver = $build/lib/libzukdrv32.so
EOF
odbcinst -i -s -l -r >/dev/null <<EOF
[ZUKDEMO]
Description = the demonstration data server
Driver = ZUK
LOCATION = TCP/127.0.0.1/$port
OS LOGINID REQUIRED = N
CATALOG OWNER = SYSQOR
EOF
odbcinst -q -s

echo "=== isql -v ZUKDEMO demo <password of $demo/demo.password>"
isql -v ZUKDEMO demo "$password" <<'EOF'
DROP TABLE IF EXISTS demo_rows
CREATE TABLE demo_rows (id INTEGER, name VARCHAR(20), amount DECIMAL(9,2), day DATE)
INSERT INTO demo_rows VALUES (1, 'first', 12.5, '2024-01-31')
INSERT INTO demo_rows VALUES (2, 'second', -0.75, '2024-02-29')
INSERT INTO demo_rows VALUES (3, NULL, NULL, NULL)
SELECT id, name, amount, day FROM demo_rows ORDER BY id
quit
EOF
echo "=== the data server's record of the session"
cat "$demo/record"
