#!/usr/bin/env bash
# The MCP SDK client check: a running kuv-server (started as tests/oauth does), sdk_client.mjs as
# the bootstrapped device, the server stopped again.
#
#   run_sdk.sh PATH/TO/kuv-server [node]
set -euo pipefail
server=$1
node=${2:-node}
here=$(cd "$(dirname "$0")" && pwd)

for dir in "$here" "$here/../oauth"; do
  if [ ! -d "$dir/node_modules" ]; then
    echo "$dir/node_modules is missing: run scripts/setup (npm ci)" >&2
    exit 1
  fi
done

# shellcheck source=../oauth/start_server.sh
. "$here/../oauth/start_server.sh"
start_kuv_server "$server" "$node"

"$node" "$here/sdk_client.mjs" "$base" "$data/kuv" "$device" "$identity" || {
  cat "$data/server.log" >&2
  exit 1
}
