# Sourced by the checks that speak to a running kuv-server (run_as_device.sh here, and
# tests/openapi's checks): `start_kuv_server PATH/TO/kuv-server NODE [SERVE OPTIONS...]` starts
# `serve` with the options on a free loopback port with a throw-away data directory (KUV_LIMITS
# passes through), waits for /health and sets `base` (the URL),
# `data` (the directory given as XDG_DATA_HOME; the data directory is "$data/kuv"), `pid`, and
# `device` and `identity` (the device the first start registered, as its owner's client would
# know it). The server is stopped and the directory removed when the script exits.

kuv_server_pid=""
kuv_server_data=""
stop_kuv_server() {
  if [ -n "$kuv_server_pid" ]; then
    kill "$kuv_server_pid" 2>/dev/null || true
    wait "$kuv_server_pid" 2>/dev/null || true
  fi
  [ -z "$kuv_server_data" ] || rm -rf "$kuv_server_data"
}
trap stop_kuv_server EXIT

start_kuv_server() {
  local server=$1 node=$2
  shift 2
  data=$(mktemp -d)
  kuv_server_data=$data
  local port attempt
  # A port picked free may be taken by another process before the server binds it (the tests run
  # side by side): then start again on another, as the C++ fixture does.
  for attempt in 1 2 3 4 5; do
    port=$("$node" -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})')
    base="http://127.0.0.1:$port"

    XDG_DATA_HOME="$data" HOME="$data" "$server" serve --bind "127.0.0.1:$port" "$@" >"$data/server.log" 2>&1 &
    pid=$!
    kuv_server_pid=$pid

    for _ in $(seq 1 300); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      # "/health" counts only once the port's listener is this server: another test's server may
      # have bound the port first, answer for it, and leave this one to fail on the taken port.
      if ss -Hltnp "sport = :$port" 2>/dev/null | grep -q "pid=$pid," &&
        curl -fsS -o /dev/null "$base/health" 2>/dev/null; then break; fi
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then break; fi
    wait "$pid" 2>/dev/null || true
    kuv_server_pid=""
    if [ "$attempt" = 5 ] || ! grep -q 'Address already in use' "$data/server.log"; then
      echo "kuv-server ended before answering /health:" >&2
      cat "$data/server.log" >&2
      exit 1
    fi
  done
  if ! curl -fsS -o /dev/null "$base/health"; then
    echo "kuv-server did not answer /health on $base" >&2
    cat "$data/server.log" >&2
    exit 1
  fi

  local row
  # The server may hold the database's lock for a moment after /health answers: wait for it
  # rather than fail on it.
  row=$(sqlite3 -cmd '.timeout 5000' -separator ' ' "$data/kuv/kuv.db" \
    "SELECT id, identity_id FROM devices LIMIT 1")
  read -r device identity <<<"$row"
}
