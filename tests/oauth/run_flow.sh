#!/usr/bin/env bash
# The oauth4webapi check: starts `kuv-server serve` on a free loopback port with a throw-away
# data directory, runs flow.mjs as the bootstrapped device and stops the server again.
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

# shellcheck source=start_server.sh
. "$here/start_server.sh"
start_kuv_server "$server" "$node"

"$node" "$here/flow.mjs" "$base" "$data/kuv" "$device" "$identity" || {
  cat "$data/server.log" >&2
  exit 1
}
