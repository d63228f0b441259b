#!/usr/bin/env bash
# Browser check of the served Swagger UI: starts `kuv-server serve` as tests/oauth's checks do,
# runs swagger_ui.mjs against it and stops the server again.
#
#   run_swagger_ui.sh PATH/TO/kuv-server [node]
set -euo pipefail
server=$1
node=${2:-node}
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "tests/openapi/node_modules is missing: run scripts/setup (npm ci)" >&2
  exit 1
fi

# shellcheck source=../oauth/start_server.sh
. "$here/../oauth/start_server.sh"
start_kuv_server "$server"

"$node" "$here/swagger_ui.mjs" "$base"
