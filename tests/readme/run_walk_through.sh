#!/usr/bin/env bash
# Runs the shell blocks of the README's section "A first authenticated request" as they are
# written, one after the other in one bash, against the built server: only PORT (a free loopback
# port) and XDG_DATA_HOME (a throw-away directory), which the section names, are set. The program
# is reached as the section names it, build/server/kuv-server/kuv-server, from a directory of the
# test's own, so that nothing the commands write lands in the source tree. Every curl of the
# blocks fails on an error status; the last request must answer the account's boards.
# After the block that starts the server the test adds one line of its own, which waits until
# the server's own process listens on PORT.
#
#   run_walk_through.sh README.md PATH/TO/kuv-server
set -euo pipefail
readme=$1
server=$(realpath "$2")
own_server=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/own_server.sh
# shellcheck source=../../scripts/lib/own_server.sh
. "$own_server"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The line after the block that starts the server: another test's server may have taken the port
# first and answered the block's "/health", so the blocks after it speak to the server only once
# its own process listens on PORT.
awk -v heading='## A first authenticated request' '
  /^## / { inside = ($0 == heading) }
  inside && /^```/ {
    fence = !fence
    if (!fence && serves) print "{ set +x; } 2>/dev/null; kuv_await_listening \"$server\" \"$PORT\" || exit 1; set -x"
    serves = 0
    next
  }
  inside && fence { print; if (/kuv-server serve/) serves = 1 }' "$readme" >"$work/walk-through.sh"
if ! grep -q 'kuv-server serve' "$work/walk-through.sh"; then
  echo "no walk-through blocks found under the heading in $readme" >&2
  exit 1
fi

mkdir -p "$work/build/server/kuv-server" "$work/data"
ln -s "$server" "$work/build/server/kuv-server/kuv-server"
export XDG_DATA_HOME="$work/data"

# A failing block must not leave its server behind. A port picked free may be taken by another
# process before the server binds it (the tests run side by side): then the walk-through starts
# again, from a fresh data directory, on another (scripts/lib/own_server.sh).
cd "$work"
for attempt in 1 2 3 4 5; do
  PORT=$(kuv_port_for "$attempt")
  export PORT
  rm -rf "$work/data" && mkdir -p "$work/data"
  if out=$(timeout 150 bash -c '. "$0"; set -euo pipefail -x; trap '\''[ -z "${server:-}" ] || kill "$server" 2>/dev/null || true'\'' EXIT
    . ./walk-through.sh' "$own_server" 2>"$work/trace"); then
    break
  fi
  if [ "$attempt" = 5 ] || ! grep -q 'Address already in use' "$work/trace"; then
    cat "$work/trace" >&2
    echo "$out"
    echo "the walk-through failed" >&2
    exit 1
  fi
done
echo "$out"
last=$(printf '%s\n' "$out" | tail -n 1)
if ! printf '%s' "$last" | jq -e 'length == 1 and .[0].name == "Notes"' >/dev/null; then
  cat "$work/trace" >&2
  echo "the last request answered: $last" >&2
  exit 1
fi
echo "the walk-through reached a 200 on GET /boards"
