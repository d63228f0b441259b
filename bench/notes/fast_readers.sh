#!/usr/bin/env bash
# Sixteen readers of one identity that take GET "/notes?board_id=" of a 10,000-note board as fast
# as it is written: the peak resident memory of each server beside its fresh one, its requests a
# second and its CPU time per request, for this build and those of KUV_BASELINES side by side in
# one run. Each round starts every binary afresh on its own copy of the same seeded data folder,
# in turns (the order moves by one each round), so that the load of the moment falls on all
# alike. Not part of CTest.
#
# Environment (all optional):
#   BENCH_DURATION     seconds of wrk per point (default 3), no warm-up: the peak is the load's
#   BENCH_CONNECTIONS  connections (default 16)
#   BENCH_ROUNDS       rounds (default 3)
#   BUILD_DIR          build directory (default ./build)
#   KUV_SERVER         the kuv-server binary measured (default: the one in BUILD_DIR)
#   KUV_BASELINES      other kuv-server binaries measured beside it, separated by spaces
set -euo pipefail
# shellcheck disable=SC2034  # read by ../common.sh
BENCH_DURATION=${BENCH_DURATION:-3} BENCH_WARMUP=0 CONNECTIONS=${BENCH_CONNECTIONS:-16}
# shellcheck source=../common.sh
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/notes

command -v wrk >/dev/null || { echo "fast_readers.sh: wrk is not installed" >&2; exit 1; }

build_targets kuv-server bench_notes_caller
CALLER=$BUILD_DIR/bench/notes/bench_notes_caller
ROUNDS=${BENCH_ROUNDS:-3}

# The data is seeded through this build's server, then each binary serves its own copy at the
# seeding server's URL (the token names it).
start_server "$KUV" data
BASE=$SERVER_BASE
export_printed "$CALLER" "$WORK/data/kuv" "$BASE"
stop_process "$SERVER_PID"
LIST="/notes?board_id=$KUV_LARGE_BOARD"

BINS=("$KUV")
read -ra MORE <<<"${KUV_BASELINES:-}"
BINS+=("${MORE[@]}")

declare -A FRESH PEAK RPS_OF CPU FAILED
echo "GET $LIST, $CONNECTIONS connections of one identity, wrk ${DURATION}s on fresh servers," \
    "$ROUNDS rounds, $CORES cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$ROUNDS"); do
    for k in "${!BINS[@]}"; do
        i=$(((k + round - 1) % ${#BINS[@]}))
        bin=${BINS[$i]} name=r$round-$i
        cp -a "$WORK/data" "$WORK/$name"
        start_server "$bin" "$name" --public-url "$BASE"
        fresh_kb=$(rss_kb "$SERVER_PID" VmRSS)
        # The same bytes as the first answer of the run, before it is measured.
        check_answer 200 "$WORK/$name.out" "$KUV_TOKEN" "$SERVER_BASE$LIST"
        [[ -e $WORK/first.out ]] || mv "$WORK/$name.out" "$WORK/first.out"
        if [[ -e $WORK/$name.out ]] && ! cmp -s "$WORK/$name.out" "$WORK/first.out"; then
            echo "fast_readers.sh: $bin's list differs from the first one's" >&2
            exit 1
        fi
        echo 5 >"/proc/$SERVER_PID/clear_refs"
        CPU_PID=$SERVER_PID measure "$CONNECTIONS" "$HERE/auth.lua" "$SERVER_BASE$LIST"
        FRESH[$i]+="$(awk -v k="$fresh_kb" 'BEGIN { printf "%.1f", k / 1024 }') "
        PEAK[$i]+="$(awk -v k="$(rss_kb "$SERVER_PID" VmHWM)" 'BEGIN { printf "%.1f", k / 1024 }') "
        RPS_OF[$i]+="$RPS " CPU[$i]+="$CPU_MS "
        FAILED[$i]+="${NON_2XX:-0} "
        stop_process "$SERVER_PID"
        rm -rf "${WORK:?}/$name" "$WORK/$name.out"
    done
done

printf '%-48s %8s %8s %7s %7s %7s   %s\n' server "fresh MB" "peak MB" rps "cpu ms" non-2xx \
    "rounds: peak MB / rps"
for i in "${!BINS[@]}"; do
    printf '%-48s %8s %8s %7s %7s %7s   %s/ %s\n' "${BINS[$i]}" "$(median "${FRESH[$i]}")" \
        "$(median "${PEAK[$i]}")" "$(median "${RPS_OF[$i]}")" "$(median "${CPU[$i]}")" \
        "$(median "${FAILED[$i]}")" "${PEAK[$i]}" "${RPS_OF[$i]}"
done
