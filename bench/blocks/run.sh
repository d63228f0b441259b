#!/usr/bin/env bash
# Three block routes on kuv-server against their floor (the same storage statements in-process,
# without HTTP): GET "/notes/:note_id/blocks" on a note of 1,000 blocks (100 with explicit
# permission rows) read by a share holder, POST "/notes/:note_id/blocks" and PATCH "/blocks/:id".
# Throughput as a ratio to the floor and p99 latency at each connection count,
# measured with wrk in one run, as one table. Then the server alone: the cost of each backlink
# (GET "/notes/:id/backlinks" of 1,000 links), and its memory over idle while 8 clients at once
# read a 10,000-block GET "/notes/:id/blocks" and a 26 MB GET "/export". Not part of CTest.
#
# Environment (all optional):
#   BENCH_DURATION     seconds measured per point (default 5)
#   BENCH_WARMUP       seconds of unmeasured load before each point (default 1)
#   BENCH_CONNECTIONS  connection counts (default "1 16")
#   BUILD_DIR          build directory (default ./build)
#   KUV_SERVER         the kuv-server binary to measure (default: the one in BUILD_DIR), e.g. a
#                      build of an earlier commit for a before/after comparison
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/blocks

command -v wrk >/dev/null || { echo "run.sh: wrk is not installed" >&2; exit 1; }

build_targets kuv-server bench_blocks_floor bench_blocks_caller
FLOOR=$BUILD_DIR/bench/blocks/bench_blocks_floor
CALLER=$BUILD_DIR/bench/blocks/bench_blocks_caller

start_server "$KUV" data
BASE=$SERVER_BASE
THIS_PID=$SERVER_PID

# The two callers and their notes, written into the server's database: KUV_READER_TOKEN,
# KUV_TOKEN, KUV_LIST_NOTE, KUV_WRITE_NOTE, KUV_PATCH_BLOCK, KUV_LARGE_NOTE.
export_printed "$CALLER" "$WORK/data/kuv" "$BASE"

# Each route must answer as expected before it is measured.
check() { check_answer "$1" "$WORK/check.out" "${@:2}"; }
check 200 "$KUV_READER_TOKEN" "$BASE/notes/$KUV_LIST_NOTE/blocks"
[[ $(grep -o '"note_id"' "$WORK/check.out" | wc -l) == 950 ]] ||
    { echo "run.sh: the share holder does not see 950 of the 1000 blocks" >&2; exit 1; }
check 200 "$KUV_TOKEN" "$BASE/notes/$KUV_WRITE_NOTE/backlinks"
[[ $(grep -o '"source_block_id"' "$WORK/check.out" | wc -l) == 1000 ]] ||
    { echo "run.sh: the write note does not have 1000 backlinks" >&2; exit 1; }
check 201 "$KUV_TOKEN" -H 'Content-Type: application/json' -X POST \
    "$BASE/notes/$KUV_WRITE_NOTE/blocks" -d '{"block_type":"text","content_b64":"AA=="}'
check 200 "$KUV_TOKEN" -H 'Content-Type: application/json' -X PATCH \
    "$BASE/blocks/$KUV_PATCH_BLOCK" -d '{"content_b64":"AQ=="}'

# Runs the floor; sets FLOOR_RPS and FLOOR_P99 (ms).
measure_floor() {
    local op=$1 conns=$2 out
    out=$("$FLOOR" "$WORK/floor" "$op" "$conns" "$DURATION" "$WARMUP") ||
        echo "run.sh: the floor reported errors for $op at $conns threads" >&2
    read -r FLOOR_RPS FLOOR_P99 _ <<<"$out"
}

echo "Block routes against their floor, wrk ${DURATION}s per point after ${WARMUP}s warm-up," \
    "$CORES cores"
printf '%-22s %5s %10s %10s %6s %6s %12s %12s\n' route conns "kuv rps" "floor ops" ratio target \
    "kuv p99 ms" "floor p99 ms"
while read -r label op script path target; do
    for conns in $CONNECTIONS; do
        measure "$conns" "$HERE/$script" "$BASE$(eval "echo \"$path\"")"
        kuv_rps=$RPS kuv_p99=$P99
        measure_floor "$op" "$conns"
        ratio=$(ratio_of "$kuv_rps" "$FLOOR_RPS")
        printf '%-22s %5s %10.0f %10.0f %6s %6s %12s %12s\n' "${label//\~/ }" "$conns" "$kuv_rps" \
            "$FLOOR_RPS" "$ratio" "$target" "$kuv_p99" "$FLOOR_P99"
    done
done <<'ROUTES'
GET~/notes/:id/blocks list_blocks auth.lua /notes/$KUV_LIST_NOTE/blocks 0.5
POST~/notes/:id/blocks create_block create_block.lua /notes/$KUV_WRITE_NOTE/blocks 0.7
PATCH~/blocks/:id patch_block patch_block.lua /blocks/$KUV_PATCH_BLOCK 0.7
ROUTES

# The cost of each backlink: one connection's time per answer of 1,000 links, per link.
measure 1 "$HERE/owner.lua" "$BASE/notes/$KUV_WRITE_NOTE/backlinks"
awk -v r="$RPS" 'BEGIN { printf "backlinks, 1,000 links at 1 connection: %.0f rps, %.1f us per link\n",
    r, (r > 0 ? 1e6 / r / 1000 : 0) }'

# The server's memory while 8 clients read the same answer at once, over its resident memory
# just before (the peak is reset first, so it is this load's), and what it keeps after.
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
memory_of() {
    local label=$1 url=$2 before peak kept i
    echo 5 >"/proc/$THIS_PID/clear_refs"
    before=$(rss_kb "$THIS_PID" VmRSS)
    for i in $(seq 8); do
        curl -sf -o /dev/null -H "Authorization: Bearer $KUV_TOKEN" "$url" &
        CLIENTS+=("$!")
    done
    for i in "${CLIENTS[@]}"; do wait "$i" || echo "run.sh: a client of $url failed" >&2; done
    CLIENTS=()
    peak=$(rss_kb "$THIS_PID" VmHWM)
    sleep 1
    kept=$(rss_kb "$THIS_PID" VmRSS)
    printf '%s, 8 at once: idle %s MB, peak +%s MB, kept +%s MB\n' "$label" "$(mb "$before")" \
        "$(mb $((peak - before)))" "$(mb $((kept - before)))"
}
CLIENTS=()
curl -sf -o "$WORK/export.out" -H "Authorization: Bearer $KUV_TOKEN" "$BASE/export"
echo "export of $(mb $(($(stat -c %s "$WORK/export.out") / 1024))) MB"
memory_of "GET /notes/:id/blocks (10,000 blocks)" "$BASE/notes/$KUV_LARGE_NOTE/blocks"
memory_of "GET /export" "$BASE/export"
