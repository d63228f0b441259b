#!/usr/bin/env bash
# Every helper that starts a kuv-server for a test or a benchmark, with the first port it tries
# held by another process that answers as a server would (decoy.py, bound first): each must end
# on its own server, on another port, and ask the decoy nothing (the README's walk-through, whose
# first block asks "/health" itself, nothing more). The helpers: tests/oauth/start_server.sh (the
# Node checks and tests/openapi's), tests/readme/run_walk_through.sh, bench/common.sh's
# start_server and bench/kuv_server.py's start (the Python drivers).
#
#   check_helpers.sh PATH/TO/kuv-server PYTHON3
set -euo pipefail
server=$(realpath "$1")
python=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/lib/own_server.sh
. "$root/scripts/lib/own_server.sh"

work=$(mktemp -d)
decoy_pid=""
trap '[ -z "$decoy_pid" ] || kill "$decoy_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
touch "$work/decoy.log"
"$python" "$here/decoy.py" "$work/decoy.log" >"$work/decoy.port" &
decoy_pid=$!
for _ in $(seq 100); do
  [ -s "$work/decoy.port" ] && break
  sleep 0.1
done
decoy=$(cat "$work/decoy.port")
[ -n "$decoy" ] || { echo "the decoy did not start" >&2; exit 1; }
export KUV_FIRST_PORT=$decoy

# on_own_server PID PORT: the helper's server PID listens on PORT itself, not the decoy's port,
# and what answers there is not the decoy.
on_own_server() {
  local pid=$1 port=$2
  if [ "$port" = "$decoy" ]; then
    echo "it stayed on the decoy's port $port"
    return 1
  fi
  if ! kuv_listens "$pid" "$port"; then
    echo "its server (pid $pid) does not listen on $port"
    return 1
  fi
  if curl -fsS -D - -o /dev/null "http://127.0.0.1:$port/health" | grep -qi '^x-decoy:'; then
    echo "the decoy answers on $port"
    return 1
  fi
}

failed=0
# report WHAT ALLOWED STATUS OUTPUT: ok when the case passed and the decoy was asked nothing but
# the paths ALLOWED (a pattern; "" for none); the decoy's log is emptied for the next case.
report() {
  local what=$1 allowed=$2 status=$3 out=$4 asked
  asked=$(grep -vx "${allowed:-^$}" "$work/decoy.log" | tr '\n' ' ' || true)
  : >"$work/decoy.log"
  if [ "$status" != 0 ]; then
    echo "not ok - $what: $out"
    failed=1
  elif [ -n "$asked" ]; then
    echo "not ok - $what: it asked the decoy $asked"
    failed=1
  else
    echo "ok - $what: $out"
  fi
}

status=0
out=$(
  # shellcheck source=../oauth/start_server.sh
  . "$root/tests/oauth/start_server.sh"
  start_kuv_server "$server" >/dev/null
  on_own_server "$pid" "$KUV_PORT" && echo "its own server on $KUV_PORT"
) 2>&1 || status=$?
report tests/oauth/start_server.sh "" "$status" "$out"

status=0
out=$("$root/tests/readme/run_walk_through.sh" "$root/README.md" "$server" 2>&1 | tail -n 1) ||
  status=$?
report tests/readme/run_walk_through.sh /health "$status" "$out"

status=0
out=$(
  # shellcheck disable=SC2034  # read by bench/common.sh
  KUV_SERVER=$server
  # shellcheck source=../../bench/common.sh
  . "$root/bench/common.sh"
  start_server "$KUV" own
  on_own_server "$SERVER_PID" "${SERVER_BASE##*:}" && echo "its own server on ${SERVER_BASE##*:}"
) 2>&1 || status=$?
report bench/common.sh "" "$status" "$out"

# The Python drivers are handed their port: here the decoy's. The driver's server is checked
# while it runs, the driver waiting for a line on its input.
status=0
mkdir -p "$work/python"
cat >"$work/driver.py" <<'PYTHON'
import os, sys
sys.path.insert(0, sys.argv[1])
import kuv_server
work = sys.argv[4]
process, port = kuv_server.start(sys.argv[2], int(sys.argv[3]), work, work,
                                 os.path.join(work, "server.log"))
print(process.pid, port, flush=True)
sys.stdin.readline()
process.terminate()
process.wait()
PYTHON
coproc driver { "$python" "$work/driver.py" "$root/bench" "$server" "$decoy" "$work/python" 2>&1; }
out="the driver ended"
if read -r -u "${driver[0]}" pid port; then
  out=$(on_own_server "$pid" "$port" && echo "its own server on $port") || status=$?
  echo >&"${driver[1]}"
else
  status=1
fi
wait "$driver_PID" || status=$?
report bench/kuv_server.py "" "$status" "$out"

exit $failed
