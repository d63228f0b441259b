#!/usr/bin/env bash
# Event fan-out: the server's CPU time per frame per reader when one identity's change reaches
# N WebSocket readers of another identity that shares the board (see fanout.cpp). One table.
#
# Environment (all optional):
#   BENCH_READERS   reader counts (default "100 1000")
#   BENCH_EVENTS    changes per point (default 256)
#   BUILD_DIR       build directory (default ./build, configured as scripts/build does)
#   KUV_BASELINE    another kuv-server binary (an older build, say) measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"

READERS=${BENCH_READERS:-"100 1000"}
EVENTS=${BENCH_EVENTS:-256}

build_targets kuv-server bench_events_fanout
FANOUT=$BUILD_DIR/bench/events/bench_events_fanout

# Every reader is a socket on both sides.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# One point on a fresh server: prints the fan-out program's line.
point() {
    local bin=$1 readers=$2 name=data-$RANDOM
    start_server "$bin" "$name"
    "$FANOUT" "$WORK/$name/kuv" "$SERVER_BASE" "$SERVER_PID" "$readers" "$EVENTS"
    stop_process "$SERVER_PID"
    rm -rf "${WORK:?}/$name"
}

echo "Event fan-out, $EVENTS changes per point, $(nproc) cores"
printf '%-6s %8s %14s %14s %18s\n' server readers "cpu alone s" "cpu readers s" "us/frame/reader"
for readers in $READERS; do
    read -r r _ alone with per < <(point "$KUV" "$readers")
    printf '%-6s %8s %14s %14s %18s\n' kuv "$r" "$alone" "$with" "$per"
    if [[ -n ${KUV_BASELINE:-} ]]; then
        read -r r _ alone with per < <(point "$KUV_BASELINE" "$readers")
        printf '%-6s %8s %14s %14s %18s\n' base "$r" "$alone" "$with" "$per"
    fi
done
