#!/usr/bin/env bash
# What each backlink costs GET "/notes/:id/backlinks": one connection's time per answer of a note
# of BACKLINKS_LINKS links, less that of a note of none, per link, on this build and, with
# KUV_BASELINE, on another beside it. Both serve copies of one seeded database and are measured in
# turns (round 1 this then base, round 2 base then this, ...), so that what else the machine does
# meanwhile weighs on both alike. Not part of CTest.
#
# Environment (all optional):
#   BACKLINKS_LINKS   links of the target note (default 10000), one from each block of another
#                     note of its owner
#   BACKLINKS_ROUNDS  rounds (default 3)
#   BENCH_DURATION    seconds measured per point (default 5)
#   BENCH_WARMUP      seconds of unmeasured load before each point (default 1)
#   BUILD_DIR         build directory (default ./build)
#   KUV_SERVER        the kuv-server binary measured (default: the one in BUILD_DIR)
#   KUV_BASELINE      another kuv-server binary measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/blocks
LINKS=${BACKLINKS_LINKS:-10000}
ROUNDS=${BACKLINKS_ROUNDS:-3}

command -v wrk >/dev/null || { echo "backlinks.sh: wrk is not installed" >&2; exit 1; }

if [[ -n ${KUV_SERVER:-} ]]; then build_targets bench_blocks_backlinks; else
    build_targets kuv-server bench_blocks_backlinks; fi
CALLER=$BUILD_DIR/bench/blocks/bench_blocks_backlinks

# The rows are written through a server of this build, then each binary serves its own copy at
# the seeding server's URL (the token names it): KUV_TOKEN, KUV_TARGET_NOTE, KUV_EMPTY_NOTE.
start_server "$KUV" seed
SEED_BASE=$SERVER_BASE
export_printed "$CALLER" "$WORK/seed/kuv" "$SEED_BASE" "$LINKS"
stop_process "$SERVER_PID"

WHICH=(this)
declare -A BIN=([this]=$KUV) BASE
if [[ -n ${KUV_BASELINE:-} ]]; then
    WHICH+=(base)
    BIN[base]=$KUV_BASELINE
fi
for which in "${WHICH[@]}"; do
    cp -a "$WORK/seed" "$WORK/$which"
    start_server "${BIN[$which]}" "$which" --public-url "$SEED_BASE"
    BASE[$which]=$SERVER_BASE
    # Each must answer every link, and none for the empty note, before it is measured.
    for check in "$KUV_TARGET_NOTE $LINKS" "$KUV_EMPTY_NOTE 0"; do
        read -r note want <<<"$check"
        check_answer 200 "$WORK/check.out" "$KUV_TOKEN" "$SERVER_BASE/notes/$note/backlinks"
        got=$({ grep -o '"source_block_id"' "$WORK/check.out" || true; } | wc -l)
        ((got == want)) || {
            echo "backlinks.sh: ${BIN[$which]} answered $got backlinks of note $note, not $want" >&2
            exit 1
        }
    done
done

us_of() { awk -v r="$1" 'BEGIN { printf "%.1f", (r > 0 ? 1e6 / r : 0) }'; }

echo "GET /notes/:id/backlinks, $LINKS links against none, wrk at 1 connection," \
    "${DURATION}s per point after ${WARMUP}s warm-up, $ROUNDS rounds, $CORES cores"
for which in "${WHICH[@]}"; do echo "$which: ${BIN[$which]}"; done
printf '%5s %-5s %12s %12s %12s\n' round build "list us" "empty us" "us per link"
declare -A PER_LINK
for round in $(seq "$ROUNDS"); do
    order=("${WHICH[@]}")
    ((round % 2 == 0 && ${#WHICH[@]} == 2)) && order=(base this)
    for which in "${order[@]}"; do
        measure 1 "$HERE/owner.lua" "${BASE[$which]}/notes/$KUV_TARGET_NOTE/backlinks"
        list=$(us_of "$RPS")
        measure 1 "$HERE/owner.lua" "${BASE[$which]}/notes/$KUV_EMPTY_NOTE/backlinks"
        empty=$(us_of "$RPS")
        per=$(awk -v l="$list" -v e="$empty" -v n="$LINKS" \
            'BEGIN { printf "%.3f", (n > 0 ? (l - e) / n : 0) }')
        PER_LINK[$which]+="$per "
        printf '%5s %-5s %12s %12s %12s\n' "$round" "$which" "$list" "$empty" "$per"
    done
done
for which in "${WHICH[@]}"; do
    printf '%s: median %s us per link (%s)\n' "$which" "$(median "${PER_LINK[$which]}")" \
        "$(spread "${PER_LINK[$which]}")"
done
if [[ -n ${KUV_BASELINE:-} ]]; then
    echo "this / base, per link: $(ratio_of "$(median "${PER_LINK[this]}")" \
        "$(median "${PER_LINK[base]}")")"
fi
