# Sourced by the benchmark scripts: starts our data server on a free loopback port for the
# user "bench", with the files in $work (users, signon.key, ours.db, dataserver.out and .err).
# Needs $build, $work, $password and $signon_key; sets ds_pid and ds_port, or ends the script
# with status 1 and the server's errors.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/listening_port.sh"
start_data_server() {
  printf '%s\n' "$signon_key" >"$work/signon.key"
  printf '%s\n' "$password" | "$build/bin/zukdatasrv" --add-user "$work/users" bench
  "$build/bin/zukdatasrv" --listen 127.0.0.1:0 --db "$work/ours.db" --users "$work/users" \
    --signon-key-file "$work/signon.key" >"$work/dataserver.out" 2>"$work/dataserver.err" &
  ds_pid=$!
  ds_port=$(listening_port "$work/dataserver.out" "$ds_pid")
  [ -n "$ds_port" ] || { echo "the data server did not start:" >&2; cat "$work/dataserver.err" >&2; exit 1; }
  echo "our data server listens on port $ds_port"
}
