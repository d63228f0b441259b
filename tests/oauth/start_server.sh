# Sourced by the checks that speak to a running kuv-server (run_as_device.sh here, and
# tests/openapi's checks): `start_kuv_server PATH/TO/kuv-server [SERVE OPTIONS...]` starts `serve`
# with the options on a free loopback port with a throw-away data directory (KUV_LIMITS passes
# through), waits until its own process listens there (scripts/lib/own_server.sh) and answers
# /health, and sets `base` (the URL), `data` (the directory given as XDG_DATA_HOME; the data
# directory is "$data/kuv"), `pid`, and `device` and `identity` (the device the first start
# registered, as its owner's client would know it). The server is stopped and the directory
# removed when the script exits.

# shellcheck source=../../scripts/lib/own_server.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/own_server.sh"

KUV_PID=""
kuv_server_data=""
stop_kuv_server() {
  if [ -n "$KUV_PID" ]; then
    kill "$KUV_PID" 2>/dev/null || true
    wait "$KUV_PID" 2>/dev/null || true
  fi
  [ -z "$kuv_server_data" ] || rm -rf "$kuv_server_data"
}
trap stop_kuv_server EXIT

start_kuv_server() {
  local server=$1
  shift
  data=$(mktemp -d)
  kuv_server_data=$data
  # Another test's server may hold the port picked first: the one answering must be ours.
  if ! XDG_DATA_HOME="$data" HOME="$data" kuv_serve_own "$data/server.log" "$server" "$@"; then
    echo "kuv-server did not start listening on a port of its own:" >&2
    cat "$data/server.log" >&2
    exit 1
  fi
  pid=$KUV_PID
  base="http://127.0.0.1:$KUV_PORT"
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
