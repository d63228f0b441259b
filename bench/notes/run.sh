#!/usr/bin/env bash
# The note routes on kuv-server against their floor, a bare HTTP server running the same storage
# calls inline over the same database and writing the same bytes (floor.cpp): GET "/notes/:id",
# GET "/notes?board_id=" on boards of 1,000 and 10,000 notes, POST "/notes" and PATCH
# "/notes/:id". Prints, from one run: throughput ratios and p50/p99 latency per connection count,
# the cost of each added note in a list answer, and the server's peak memory while 16 clients
# read the 10,000-note board. With KUV_BASELINE a second server (an older build) serves a copy
# of the same data folder: its read answers must be byte for byte the same, and the read routes
# of both are measured in interleaved rounds (rps this / baseline, medians with ranges, and the
# server CPU time per request). Not part of CTest.
#
# Environment (all optional):
#   BENCH_DURATION     seconds measured per point (default 5)
#   BENCH_WARMUP       seconds of unmeasured load before each point (default 1)
#   BENCH_CONNECTIONS  connection counts (default "1 16")
#   BENCH_ROUNDS       rounds over every point against the baseline (default 5)
#   BUILD_DIR          build directory (default ./build)
#   KUV_SERVER         the kuv-server binary to measure (default: the one in BUILD_DIR), e.g. a
#                      build of an earlier commit for a before/after comparison
#   KUV_BASELINE       another kuv-server binary measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/notes

command -v wrk >/dev/null || { echo "run.sh: wrk is not installed" >&2; exit 1; }

build_targets kuv-server bench_notes_floor bench_notes_caller
FLOOR=$BUILD_DIR/bench/notes/bench_notes_floor
CALLER=$BUILD_DIR/bench/notes/bench_notes_caller

start_server "$KUV" data
BASE=$SERVER_BASE
THIS_PID=$SERVER_PID

# The caller and its boards, written into the server's database: KUV_TOKEN, KUV_LIST_BOARD,
# KUV_WRITE_BOARD, KUV_READ_NOTE, KUV_PATCH_NOTE, KUV_LARGE_BOARD, KUV_IDENTITY, KUV_DEVICE.
export_printed "$CALLER" "$WORK/data/kuv" "$BASE"

# The baseline reads a copy of the seeded folder (nothing writes while it is copied) and takes
# the same token, being told it is reached at the same URL.
if [[ -n ${KUV_BASELINE:-} ]]; then
    cp -a "$WORK/data" "$WORK/base"
    start_server "$KUV_BASELINE" base --public-url "$BASE"
    BASELINE_BASE=$SERVER_BASE BASELINE_PID=$SERVER_PID
fi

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
    if [[ -n ${KUV_BASELINE:-} ]]; then
        check 200 "$WORK/base.out" "$BASELINE_BASE$path"
        cmp -s "$WORK/kuv.out" "$WORK/base.out" ||
            { echo "run.sh: $path: the baseline's bytes differ from the server's" >&2; exit 1; }
    fi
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
echo 5 >"/proc/$THIS_PID/clear_refs"
before_kb=$(rss_kb "$THIS_PID" VmRSS)
measure 16 "$HERE/auth.lua" "$BASE/notes?board_id=$KUV_LARGE_BOARD"
peak_kb=$(rss_kb "$THIS_PID" VmHWM)
printf '10,000-note list at 16 connections: %.0f rps, RSS %.1f MB before, peak %.1f MB\n' \
    "$RPS" "$(awk -v k="$before_kb" 'BEGIN {print k / 1024}')" \
    "$(awk -v k="$peak_kb" 'BEGIN {print k / 1024}')"

# The read routes against the baseline: each point is measured once a round on both servers, back
# to back (this build first in odd rounds, the baseline first in even ones), so that the load of
# the moment falls on both alike; a point's figures are the medians of its rounds, with the range
# of its ratio.
if [[ -n ${KUV_BASELINE:-} ]]; then
    ROUNDS=${BENCH_ROUNDS:-5}
    READS=$(
        cat <<READS
GET~/notes/:id /notes/$KUV_READ_NOTE
GET~/notes?board_id /notes?board_id=$KUV_LIST_BOARD
GET~/notes?board_id~10k /notes?board_id=$KUV_LARGE_BOARD
READS
    )
    declare -A THIS_RPS BASE_RPS THIS_CPU BASE_CPU
    echo "Read routes against the baseline $KUV_BASELINE, $ROUNDS interleaved rounds of wrk" \
        "${DURATION}s per point after ${WARMUP}s warm-up, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for round in $(seq "$ROUNDS"); do
        while read -r label path; do
            for conns in $CONNECTIONS; do
                key="$label $conns"
                for which in $( ((round % 2)) && echo "this base" || echo "base this"); do
                    if [[ $which == this ]]; then
                        CPU_PID=$THIS_PID measure "$conns" "$HERE/auth.lua" "$BASE$path"
                        THIS_RPS[$key]+="$RPS " THIS_CPU[$key]+="$CPU_MS "
                    else
                        CPU_PID=$BASELINE_PID measure "$conns" "$HERE/auth.lua" "$BASELINE_BASE$path"
                        BASE_RPS[$key]+="$RPS " BASE_CPU[$key]+="$CPU_MS "
                    fi
                done
            done
        done <<<"$READS"
        echo "round $round of $ROUNDS done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    done
    printf '%-24s %5s %9s %9s %6s %11s %12s %12s\n' route conns "this rps" "base rps" ratio \
        spread "this cpu ms" "base cpu ms"
    while read -r label _; do
        for conns in $CONNECTIONS; do
            key="$label $conns"
            r=$(ratios "${THIS_RPS[$key]}" "${BASE_RPS[$key]}")
            printf '%-24s %5s %9.0f %9.0f %6.2f %11s %12.3f %12.3f   %s\n' "${label//\~/ }" \
                "$conns" "$(median "${THIS_RPS[$key]}")" "$(median "${BASE_RPS[$key]}")" \
                "$(median "$r")" "$(spread "$r")" "$(median "${THIS_CPU[$key]}")" \
                "$(median "${BASE_CPU[$key]}")" "$r"
        done
    done <<<"$READS"
fi
