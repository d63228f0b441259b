#!/usr/bin/env bash
# Runs the shell blocks of the README's section "A first authenticated request" as they are
# written, one after the other in one bash, against the built server: only PORT (a free loopback
# port) and XDG_DATA_HOME (a throw-away directory), which the section names, are set. The program
# is reached as the section names it, build/server/kuv-server/kuv-server, from a directory of the
# test's own, so that nothing the commands write lands in the source tree. Every curl of the
# blocks fails on an error status; the last request must answer the account's boards.
#
#   run_walk_through.sh README.md PATH/TO/kuv-server NODE
set -euo pipefail
readme=$1
server=$(realpath "$2")
node=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v heading='## A first authenticated request' '
  /^## / { inside = ($0 == heading) }
  inside && /^```/ { fence = !fence; next }
  inside && fence' "$readme" >"$work/walk-through.sh"
if ! grep -q 'kuv-server serve' "$work/walk-through.sh"; then
  echo "no walk-through blocks found under the heading in $readme" >&2
  exit 1
fi

mkdir -p "$work/build/server/kuv-server" "$work/data"
ln -s "$server" "$work/build/server/kuv-server/kuv-server"
export XDG_DATA_HOME="$work/data"

# A failing block must not leave its server behind. A port picked free may be taken by another
# process before the server binds it (the tests run side by side): then the walk-through starts
# again, from a fresh data directory, on another.
cd "$work"
for attempt in 1 2 3 4 5; do
  PORT=$("$node" -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})')
  export PORT
  rm -rf "$work/data" && mkdir -p "$work/data"
  if out=$(timeout 150 bash -c 'set -euo pipefail -x; trap '\''[ -z "${server:-}" ] || kill "$server" 2>/dev/null || true'\'' EXIT
    . ./walk-through.sh' 2>"$work/trace"); then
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
