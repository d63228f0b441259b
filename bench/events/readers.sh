#!/usr/bin/env bash
# Many "/ws" readers under a steady stream of edits (readers.cpp): how late each event reaches the
# readers, how many the server closes, its most threads, and what the load costs another
# identity's POST "/notes", GET "/notes/:id", MCP "kuv.get_note" and GET "/health" (p50 during
# over p50 quiet, in the same run). A fresh server per point. Not part of CTest.
#
# Environment (all optional):
#   READERS_LOADS   points, each load:readers:edits-per-second (default
#                   "shared:1000:14 sockets:1000:200 shared:500:1500"); see readers.cpp
#   BENCH_SECONDS   seconds quiet and seconds under load per point (default 10)
#   BUILD_DIR       build directory (default ./build, configured as scripts/build does)
#   KUV_SERVER      the kuv-server binary measured (default the one in BUILD_DIR)
#   KUV_BASELINE    another kuv-server binary (an older build, say) measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"

LOADS=${READERS_LOADS:-"shared:1000:14 sockets:1000:200 shared:500:1500"}
SECONDS_EACH=${BENCH_SECONDS:-10}

build_targets kuv-server bench_events_readers
READERS=$BUILD_DIR/bench/events/bench_events_readers

# Every reader is a socket on both sides.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

point() {
    local bin=$1 load=$2 readers=$3 rate=$4 name=data-$RANDOM
    start_server "$bin" "$name"
    "$READERS" "$WORK/$name/kuv" "$SERVER_BASE" "$SERVER_PID" "$load" "$readers" "$rate" \
        "$SECONDS_EACH"
    stop_process "$SERVER_PID"
    rm -rf "${WORK:?}/$name"
}

echo "Event readers, $SECONDS_EACH s quiet and $SECONDS_EACH s loaded per point, $(nproc) cores"
for spec in $LOADS; do
    IFS=: read -r load readers rate <<<"$spec"
    echo "kuv  $(point "$KUV" "$load" "$readers" "$rate")"
    if [[ -n ${KUV_BASELINE:-} ]]; then
        echo "base $(point "$KUV_BASELINE" "$load" "$readers" "$rate")"
    fi
done
