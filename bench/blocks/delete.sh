#!/usr/bin/env bash
# The deletion of one large note on kuv-server: DELETE "/notes/:id" of a note of 100,000 blocks
# (1,000 top-level blocks of 99 children each), timed by curl, while another identity writes
# (POST "/notes", one request after the other, two clients) for as long as the deletion runs.
# Prints the deletion's status and time and the writes' statuses. Not part of CTest.
#
# Environment (all optional):
#   BENCH_BLOCKS   blocks in the note (default 100000)
#   BENCH_ROUNDS   deletions measured, each of a note seeded afresh (default 3)
#   BUILD_DIR      build directory (default ./build)
#   KUV_SERVER     the kuv-server binary to measure (default: the one in BUILD_DIR), e.g. a
#                  build of an earlier commit for a before/after comparison
set -euo pipefail
source "$(dirname "$0")/../common.sh"

build_targets kuv-server bench_blocks_large_note
CALLER=$BUILD_DIR/bench/blocks/bench_blocks_large_note
ROUNDS=${BENCH_ROUNDS:-3}
export BENCH_BLOCKS=${BENCH_BLOCKS:-100000}

start_server "$KUV" data
BASE=$SERVER_BASE

# POSTs notes as the other identity until $WORK/stop exists; one status per line into $1.
writer() {
    local out=$1
    while [[ ! -e $WORK/stop ]]; do
        curl -s -o /dev/null -w '%{http_code}\n' --max-time 60 -X POST \
            -H "Authorization: Bearer $KUV_OTHER_TOKEN" -H 'Content-Type: application/json' \
            -d "{\"note_type\":\"text\",\"board_id\":\"$KUV_OTHER_BOARD\",\"blob_key\":\"$RANDOM-$RANDOM-$RANDOM\",\"size\":0}" \
            "$BASE/notes" >>"$out" || echo 000 >>"$out"
    done
}

echo "DELETE /notes/:id of $BENCH_BLOCKS blocks beside another identity's writes, $CORES cores"
printf '%-6s %8s %10s  %s\n' round status seconds "writes during the deletion (status: count)"
for round in $(seq "$ROUNDS"); do
    export_printed "$CALLER" "$WORK/data/kuv" "$BASE"
    rm -f "$WORK/stop" "$WORK"/writes.*
    writer "$WORK/writes.1" &
    W1=$!
    writer "$WORK/writes.2" &
    W2=$!
    sleep 0.5  # both writing before the deletion starts
    read -r status seconds < <(curl -s -o /dev/null -w '%{http_code} %{time_total}\n' \
        --max-time 120 -X DELETE -H "Authorization: Bearer $KUV_TOKEN" "$BASE/notes/$KUV_LARGE_NOTE")
    touch "$WORK/stop"
    wait "$W1" "$W2"
    writes=$(cat "$WORK"/writes.* | sort | uniq -c | awk '{ printf "%s%s: %s", sep, $2, $1; sep = ", " }')
    printf '%-6s %8s %10s  %s\n' "$round" "$status" "$seconds" "$writes"
done
