#!/usr/bin/env bash
# The oauth4webapi check: starts `kuv-server serve` on a free loopback port with a throw-away
# data directory, waits for /health, runs flow.mjs as the bootstrapped device and stops the
# server again.
#
#   run_flow.sh PATH/TO/kuv-server [node]
set -euo pipefail
server=$1
node=${2:-node}
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -d "$here/node_modules/oauth4webapi" ]; then
  echo "tests/oauth/node_modules is missing: run scripts/setup (npm ci)" >&2
  exit 1
fi

data=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT

port=$("$node" -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})')
base="http://127.0.0.1:$port"

XDG_DATA_HOME="$data" HOME="$data" "$server" serve --bind "127.0.0.1:$port" >"$data/server.log" 2>&1 &
pid=$!

for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "kuv-server ended before answering /health:" >&2
    cat "$data/server.log" >&2
    exit 1
  fi
  if curl -fsS -o /dev/null "$base/health" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! curl -fsS -o /dev/null "$base/health"; then
  echo "kuv-server did not answer /health on $base" >&2
  cat "$data/server.log" >&2
  exit 1
fi

# The device that the first start registered, as its owner's client would know it.
row=$(sqlite3 -separator ' ' "$data/kuv/kuv.db" "SELECT id, identity_id FROM devices LIMIT 1")
read -r device identity <<<"$row"

"$node" "$here/flow.mjs" "$base" "$data/kuv" "$device" "$identity" || {
  cat "$data/server.log" >&2
  exit 1
}
