#!/usr/bin/env bash
# The note routes on kuv-server against their floor, a bare HTTP server running the same storage
# calls inline over the same database and writing the same bytes (floor.cpp): GET "/notes/:id",
# GET "/notes?board_id=" on boards of 1,000 and 10,000 notes, POST "/notes" and PATCH
# "/notes/:id". Prints, from one run: throughput ratios and p50/p99 latency per connection count,
# the cost of each added note in a list answer, and the server's peak memory while 16 clients
# read the 10,000-note board. Not part of CTest.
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
HERE=$ROOT/bench/notes

command -v wrk >/dev/null || { echo "run.sh: wrk is not installed" >&2; exit 1; }

build_targets kuv-server bench_notes_floor bench_notes_caller
FLOOR=$BUILD_DIR/bench/notes/bench_notes_floor
CALLER=$BUILD_DIR/bench/notes/bench_notes_caller

start_server "$KUV" data
BASE=$SERVER_BASE
KUV_PID=$SERVER_PID

# The caller and its boards, written into the server's database: KUV_TOKEN, KUV_LIST_BOARD,
# KUV_WRITE_BOARD, KUV_READ_NOTE, KUV_PATCH_NOTE, KUV_LARGE_BOARD, KUV_IDENTITY, KUV_DEVICE.
export_printed "$CALLER" "$WORK/data/kuv" "$BASE"

# The floor serves the server's own file (the two are measured one after the other).
"$FLOOR" "$WORK/data/kuv/kuv.db" "$KUV_IDENTITY" "$KUV_DEVICE" 127.0.0.1 0 >"$WORK/floor.port" \
    2>"$WORK/floor.log" &
STARTED+=("$!")
for _ in $(seq 100); do [[ -s $WORK/floor.port ]] && break; sleep 0.1; done
FLOOR_BASE=http://127.0.0.1:$(cat "$WORK/floor.port")

# Each route must answer as expected, and with the floor's bytes, before it is measured.
check() { check_answer "$1" "$2" "$KUV_TOKEN" "${@:3}"; }
same() {
    local path=$1
    check 200 "$WORK/kuv.out" "$BASE$path"
    check 200 "$WORK/floor.out" "$FLOOR_BASE$path"
    cmp -s "$WORK/kuv.out" "$WORK/floor.out" ||
        { echo "run.sh: $path: the server's bytes differ from the floor's" >&2; exit 1; }
}
same "/notes/$KUV_READ_NOTE"
same "/notes?board_id=$KUV_LIST_BOARD"
[[ $(grep -o '"id"' "$WORK/kuv.out" | wc -l) == 1000 ]] ||
    { echo "run.sh: the list board does not hold 1000 notes" >&2; exit 1; }
same "/notes?board_id=$KUV_LARGE_BOARD"
for base in "$BASE" "$FLOOR_BASE"; do
    check 201 "$WORK/check.out" -H 'Content-Type: application/json' -X POST "$base/notes" \
        -d "{\"note_type\":\"text\",\"board_id\":\"$KUV_WRITE_BOARD\",\"blob_key\":\"check-key-${base##*:}\",\"size\":0}"
    check 200 "$WORK/check.out" -H 'Content-Type: application/json' -X PATCH \
        "$base/notes/$KUV_PATCH_NOTE" -d '{"position":1,"color":"#A0B0C0"}'
done

echo "Note routes against their HTTP floor, wrk ${DURATION}s per point after ${WARMUP}s" \
    "warm-up, $CORES cores, server $KUV"
printf '%-22s %5s %9s %9s %6s %9s %9s %9s %9s\n' route conns "kuv rps" "floor rps" ratio \
    "kuv p50" "kuv p99" "floor p50" "floor p99"
declare -A ONE_CONN
while read -r label script path; do
    for conns in $CONNECTIONS; do
        url_path=$(eval "echo \"$path\"")
        measure "$conns" "$HERE/$script" "$BASE$url_path"
        kuv_rps=$RPS kuv_p50=$P50 kuv_p99=$P99
        measure "$conns" "$HERE/$script" "$FLOOR_BASE$url_path"
        ratio=$(ratio_of "$kuv_rps" "$RPS")
        printf '%-22s %5s %9.0f %9.0f %6s %9s %9s %9s %9s\n' "${label//\~/ }" "$conns" \
            "$kuv_rps" "$RPS" "$ratio" "$kuv_p50" "$kuv_p99" "$P50" "$P99"
        [[ $conns == 1 ]] && ONE_CONN[$label]="$kuv_rps $RPS"
    done
done <<'ROUTES'
GET~/notes/:id auth.lua /notes/$KUV_READ_NOTE
GET~/notes?board_id auth.lua /notes?board_id=$KUV_LIST_BOARD
GET~/notes?board_id~10k auth.lua /notes?board_id=$KUV_LARGE_BOARD
POST~/notes create_note.lua /notes
PATCH~/notes/:id patch_note.lua /notes/$KUV_PATCH_NOTE
ROUTES

# The cost of each added note: the 10,000-note answer's time over the 1,000-note one's, at one
# connection, per note more.
if [[ -n ${ONE_CONN[GET~/notes?board_id]:-} ]]; then
    read -r k1 f1 <<<"${ONE_CONN[GET~/notes?board_id]}"
    read -r k10 f10 <<<"${ONE_CONN[GET~/notes?board_id~10k]}"
    awk -v k1="$k1" -v k10="$k10" -v f1="$f1" -v f10="$f10" 'BEGIN {
        n = 10000 - 1000
        printf "per added note: kuv %.1f us, floor %.1f us\n",
            (1 / k10 - 1 / k1) * 1e6 / n, (1 / f10 - 1 / f1) * 1e6 / n }'
fi

# The server's peak resident memory while 16 clients read the 10,000-note board (the peak is
# reset first, so it is this load's).
echo 5 >"/proc/$KUV_PID/clear_refs"
before_kb=$(rss_kb "$KUV_PID" VmRSS)
measure 16 "$HERE/auth.lua" "$BASE/notes?board_id=$KUV_LARGE_BOARD"
peak_kb=$(rss_kb "$KUV_PID" VmHWM)
printf '10,000-note list at 16 connections: %.0f rps, RSS %.1f MB before, peak %.1f MB\n' \
    "$RPS" "$(awk -v k="$before_kb" 'BEGIN {print k / 1024}')" \
    "$(awk -v k="$peak_kb" 'BEGIN {print k / 1024}')"
