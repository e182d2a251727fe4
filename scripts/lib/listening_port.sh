# Sourced by the scripts that start zukdatasrv. listening_port OUT PID [TRIES]: waits (TRIES
# tenths of a second, default 100) for the line "zukdatasrv listening on 127.0.0.1:PORT" in the server's output file OUT and
# prints PORT; prints nothing when the server PID ended first or the time ran out.
listening_port() {
  local out=$1 pid=$2 tries=${3:-100} port= _
  for _ in $(seq 1 "$tries"); do
    port=$(sed -n 's/^zukdatasrv listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s' "$port"
}
