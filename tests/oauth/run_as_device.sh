#!/usr/bin/env bash
# Starts `kuv-server serve` on a free loopback port with a throw-away data directory, runs a
# check script as the device the first start registered and stops the server again. The script
# gets the base URL, the data directory, the device id and its identity id.
#
#   run_as_device.sh PATH/TO/kuv-server NODE PATH/TO/check.mjs
set -euo pipefail
server=$1
node=$2
script=$3
here=$(cd "$(dirname "$0")" && pwd)

# The script's own packages, and this folder's (the OAuth flow that yields its access token).
for dir in "$(dirname "$script")" "$here"; do
  if [ ! -d "$dir/node_modules" ]; then
    echo "$dir/node_modules is missing: run scripts/setup (npm ci)" >&2
    exit 1
  fi
done

# shellcheck source=start_server.sh
. "$here/start_server.sh"
start_kuv_server "$server"

"$node" "$script" "$base" "$data/kuv" "$device" "$identity" || {
  cat "$data/server.log" >&2
  exit 1
}
