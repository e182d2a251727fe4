#!/usr/bin/env bash
# layout_query.sh WORK ODBCINST-TEMPLATE REGISTRY-TEMPLATE ZUKDATASRV [dialog]: with the files
# of an installed layout, and nothing else, in a clean environment whose paths name only WORK (a
# new folder): registers the driver with odbcinst from the odbcinst.ini template into a private
# ODBCSYSINI, copies the registry template adding only the sign-on key, starts that zukdatasrv
# on a loopback port, runs a query through isql, and checks that without "NL CAT" the driver
# reads its catalogue where the layout puts it (a refused connection shows the catalogue's text).
# With "dialog", a data source that requires the user id connects through the installed login
# dialog helper, run offscreen.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/listening_port.sh"
work=$1 odbcinst_template=$2 registry_template=$3 server=$4 dialog=${5:-}
mkdir -m 700 "$work"
server_pid=
finish() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"; wait "$server_pid" || true
  fi
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Set-up in the private folder: unixODBC files, registry copy with the key, users and key file.
odbc=$work/odbc
mkdir -m 700 "$odbc"
: >"$odbc/odbcinst.ini"
: >"$odbc/odbc.ini"
cd "$work"
clean=(env -i PATH=/usr/bin:/bin HOME="$work" TMPDIR="$work" LANG=C.UTF-8
  ODBCSYSINI="$odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$odbc/odbc.ini"
  ZUK_REGISTRY="$odbc/registry.reg")
run() { "${clean[@]}" "$@"; }
run odbcinst -i -d -f "$odbcinst_template" >/dev/null
key=INSTKEY1
password=inst-pass-7
install -m 600 "$registry_template" "$odbc/registry.reg"
printf '"SIGNON KEY"="%s"\n' "$key" >>"$odbc/registry.reg"
printf '%s\n' "$key" >"$odbc/signon.key"
chmod 600 "$odbc/signon.key"
printf '%s\n' "$password" | run "$server" --add-user "$odbc/users" inst >/dev/null

"${clean[@]}" "$server" --listen 127.0.0.1:0 --db "$work/server.db" --users "$odbc/users" \
  --signon-key-file "$odbc/signon.key" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
port=$(listening_port "$work/server.out" "$server_pid")
[ -n "$port" ] || fail "the installed data server did not start: $(cat "$work/server.log")"
run odbcinst -i -s -l -r >/dev/null <<EOF2
[ZUKINST]
Driver = ZUK
LOCATION = TCP/127.0.0.1/$port

[ZUKLOGIN]
Driver = ZUK
LOCATION = TCP/127.0.0.1/$port
OS LOGINID REQUIRED = Y
EOF2

out=$(run isql -b -v ZUKINST inst "$password" <<'EOF2'
CREATE TABLE t (id INTEGER, name VARCHAR(10))
INSERT INTO t VALUES (7, 'seven')
SELECT id, name FROM t
EOF2
) || fail "isql failed: $out"
grep -Eq '\| 7 +\| seven +\|' <<<"$out" || fail "query result missing: $out"

grep -v '^"NL CAT"=' "$odbc/registry.reg" >"$odbc/nocat.reg"
out=$(run env ZUK_REGISTRY="$odbc/nocat.reg" \
  isql -b -v ZUKINST inst wrong-password </dev/null 2>&1) && fail "a wrong password connected"
grep -q 'The data server refused the connection' <<<"$out" || fail "no catalogue text: $out"
if [ "$dialog" = dialog ]; then
  mkdir -m 700 "$work/xdg"
  out=$(run env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" \
    ZUK_LOGINDLG_TEST="uid=inst;pwd=$password;press=ok" python3 "$here/dialog_connect.py" ZUKLOGIN 2>&1) ||
    fail "no connect through the login dialog: $out"
fi
echo "layout of $server: query${dialog:+, login dialog} and catalogue texts work"
