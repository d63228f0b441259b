#!/usr/bin/env bash
# The server's failure answers against its OpenAPI document: starts `kuv-server serve` with open
# registration and small limits as tests/oauth's checks do, runs failure_answers.mjs against it and
# stops the server again.
#
#   run_failure_answers.sh PATH/TO/kuv-server [node]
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

# Two registrations and one link session per address, so that the next is refused at once; a
# share of 1 MiB, less than the large note's answer.
export KUV_LIMITS=open_register_per_address=2,link_start_per_address=1,answer_share=1048576
# shellcheck source=../oauth/start_server.sh
. "$here/../oauth/start_server.sh"
start_kuv_server "$server" --open-registration

"$node" "$here/failure_answers.mjs" "$base" "$data/kuv" || {
  cat "$data/server.log" >&2
  exit 1
}
