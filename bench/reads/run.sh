#!/usr/bin/env bash
# Reads in place under writes: GET "/notes/:id" on fresh kuv-servers while writers and another
# process holding the database file keep it busy (race.py). Each start gets its own server and
# data folder, as the fault showed most right after a start. Prints per start the statuses by
# kind of request and the log lines of the run: ERRORs (every 500 is one) and legacy-token WARNs
# (none here: the callers hold access tokens). Not part of CTest.
#
# Environment (all optional):
#   BENCH_STARTS     fresh servers (default 3)
#   BENCH_DURATION   seconds of load per server (default 10)
#   BUILD_DIR        build directory (default ./build)
#   KUV_SERVER       the kuv-server binary to measure (default: the one in BUILD_DIR)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/reads

build_targets kuv-server bench_blocks_large_note
CALLER=$BUILD_DIR/bench/blocks/bench_blocks_large_note
STARTS=${BENCH_STARTS:-3}
DURATION=${BENCH_DURATION:-10}
export BENCH_BLOCKS=1

echo "GET /notes/:id under writes, ${DURATION}s per start, $CORES cores"
for start in $(seq "$STARTS"); do
    start_server "$KUV" "data$start"
    export_printed "$CALLER" "$WORK/data$start/kuv" "$SERVER_BASE"
    counts=$(python3 "$HERE/race.py" "$SERVER_BASE" "$WORK/data$start/kuv/kuv.db" "$DURATION")
    errors=$(grep -c 'error' "$WORK/data$start.log" || true)
    echo "start $start: $counts; log ERROR lines: $errors"
    stop_process "$SERVER_PID"
done
