# Sourced by the benchmark scripts: starts our data server on a free loopback port for the
# user "bench", with the files in $work (users, signon.key, ours.db, dataserver.out and .err).
# Needs $build, $work, $password and $signon_key; sets ds_pid and ds_port, or ends the script
# with status 1 and the server's errors. `start_data_server BUILD DB NAME` starts the server
# of another build tree on another database file, its output in NAME.out and NAME.err.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/listening_port.sh"
start_data_server() {
  local tree=${1:-$build} db=${2:-$work/ours.db} name=${3:-dataserver}
  printf '%s\n' "$signon_key" >"$work/signon.key"
  [ -e "$work/users" ] || printf '%s\n' "$password" | "$tree/bin/zukdatasrv" --add-user "$work/users" bench
  "$tree/bin/zukdatasrv" --listen 127.0.0.1:0 --db "$db" --users "$work/users" \
    --signon-key-file "$work/signon.key" >"$work/$name.out" 2>"$work/$name.err" &
  ds_pid=$!
  ds_port=$(listening_port "$work/$name.out" "$ds_pid")
  [ -n "$ds_port" ] || { echo "the data server did not start:" >&2; cat "$work/$name.err" >&2; exit 1; }
  echo "our data server ($tree) listens on port $ds_port"
}
