#!/usr/bin/env bash
# Another identity's reads while one identity's large deletion runs on kuv-server: the reader
# GETs "/notes/:id" of its own note every 0.2 s (reads.py), first quietly, then while the deleter
# deletes a board of 20,000 notes, a note of 100,000 blocks, or itself (an identity owning that
# board and that note). Prints per round the deletion's status and time and the reader's reads,
# 503s, p50, p99 and max, and the max as a multiple of the quiet p50. Each round gets a fresh
# server and data folder. The first line, "writes", is the floor: the same reads while the deleter
# creates notes one after the other for BENCH_FLOOR_SECONDS, each a commit of its own, about as
# long as a removal takes, so that the floor's slowest read is taken from as many reads as a
# removal's. Not part of CTest.
#
# Environment (all optional):
#   BENCH_NOTES    notes on the board (default 20000), one block each
#   BENCH_BLOCKS   blocks in the note (default 100000)
#   BENCH_ROUNDS   rounds of each deletion (default 2)
#   BENCH_FLOOR_SECONDS  how long the floor's writes go on (default 60)
#   BUILD_DIR      build directory (default ./build)
#   KUV_SERVER     the kuv-server binary to measure (default: the one in BUILD_DIR), e.g. a
#                  build of an earlier commit for a before/after comparison
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/deletion

build_targets kuv-server bench_deletion_seed
SEED=$BUILD_DIR/bench/deletion/bench_deletion_seed
ROUNDS=${BENCH_ROUNDS:-2}
FLOOR_SECONDS=${BENCH_FLOOR_SECONDS:-60}
export BENCH_NOTES=${BENCH_NOTES:-20000} BENCH_BLOCKS=${BENCH_BLOCKS:-100000}

echo "reads of another identity during a deletion ($BENCH_NOTES notes, $BENCH_BLOCKS blocks), $CORES cores"
printf '%-9s %-6s %7s %9s %9s  %6s %5s %9s %9s %9s %7s\n' deletion round status seconds removed \
    reads 503s "p50 ms" "p99 ms" "max ms" "max/p50"
# Seconds until the database holds no board that a deletion left to remove (its owner the nil
# id), read through sqlite3 as another reader would; at most 600.
removed_after() {
    local db=$1 since=$2 left
    for _ in $(seq 6000); do
        left=$(sqlite3 -cmd '.timeout 5000' "$db" \
            "SELECT COUNT(*) FROM boards WHERE identity_id = '00000000-0000-0000-0000-000000000000'")
        [[ $left == 0 ]] && break
        sleep 0.1
    done
    awk -v a="$since" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
}
# Creates notes on the deleter's board one after the other until $WORK/stop exists.
writes() {
    while [[ ! -e $WORK/stop ]]; do
        curl -s -o /dev/null --max-time 60 -X POST -H "Authorization: Bearer $KUV_TOKEN" \
            -H 'Content-Type: application/json' \
            -d "{\"note_type\":\"text\",\"board_id\":\"$KUV_BOARD\",\"blob_key\":\"$RANDOM-$RANDOM-$RANDOM\",\"size\":0}" \
            "$SERVER_BASE/notes" || true
    done
}

for kind in writes board note identity; do
    for round in $(seq "$ROUNDS"); do
        name=$kind$round
        start_server "$KUV" "$name"
        export_printed "$SEED" "$WORK/$name/kuv" "$SERVER_BASE"
        read -r _ _ _ quiet _ < <(python3 "$HERE/reads.py" "$SERVER_BASE" "$KUV_READER_TOKEN" \
            "$KUV_READER_NOTE" 15)
        case $kind in
            board) target=/boards/$KUV_BOARD ;;
            note) target=/notes/$KUV_LARGE_NOTE ;;
            identity) target=/identity/me ;;
            writes) target= ;;
        esac
        rm -f "$WORK/stop"
        python3 "$HERE/reads.py" "$SERVER_BASE" "$KUV_READER_TOKEN" "$KUV_READER_NOTE" \
            "$WORK/stop" >"$WORK/during" &
        READER=$!
        sleep 0.3  # reading before the deletion starts
        if [[ $kind == writes ]]; then
            writes &
            WRITER=$!
            sleep "$FLOOR_SECONDS"
            touch "$WORK/stop"
            wait "$WRITER"
            status=- seconds=$FLOOR_SECONDS
        else
            asked=$(date +%s.%N)
            read -r status seconds < <(curl -s -o /dev/null -w '%{http_code} %{time_total}\n' \
                --max-time 300 -X DELETE -H "Authorization: Bearer $KUV_TOKEN" \
                "$SERVER_BASE$target")
        fi
        removed=-
        [[ $kind == writes ]] || removed=$(removed_after "$WORK/$name/kuv/kuv.db" "$asked")
        sleep 0.3  # and after it answered and its removal ended
        touch "$WORK/stop"
        wait "$READER"
        read -r reads busy _ p50 p99 max <"$WORK/during"
        ratio=$(awk -v m="$max" -v q="$quiet" 'BEGIN { printf "%.1f", m / q }')
        printf '%-9s %-6s %7s %9s %9s  %6s %5s %9s %9s %9s %7s\n' "$kind" "$round" "$status" "$seconds" "$removed" \
            "$reads" "$busy" "$p50" "$p99" "$max" "$ratio"
        stop_process "$SERVER_PID"
    done
done
