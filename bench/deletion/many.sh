#!/usr/bin/env bash
# Many callers' deletions at once on kuv-server: BENCH_CALLERS identities each delete a board of
# BENCH_NOTES notes (one block each) at the same moment (case "boards"), and BENCH_IDENTITIES
# identities, each owning a board of BENCH_IDENTITY_NOTES notes, delete themselves at the same
# moment (case "identities"), while another identity C reads its note and writes a note in rounds every
# 0.05 s (many.py). Prints per case, count and build the DELETEs not answered 204, their longest
# and median answer, the seconds until every removal ended, C's quiet rounds a second, and for
# C's reads and writes during the removals their count, 503s, other failures, p50 and max, and
# C's rounds a second then. Each line gets a fresh server and data folder; with KUV_BASELINE a
# second build runs the same, interleaved with this one's. Not part of CTest.
#
# Environment (all optional):
#   BENCH_CALLERS        the numbers of deleting identities in case "boards" (default "16 48")
#   BENCH_IDENTITIES     the numbers of identities deleted in case "identities" (default "5")
#   BENCH_NOTES          notes on each deleter's board in case "boards" (default 2000), one
#                        block each
#   BENCH_IDENTITY_NOTES the same in case "identities" (default 20000)
#   BENCH_CASES          the cases (default "boards identities")
#   BENCH_ROUNDS         rounds of each (default 1)
#   BENCH_REMOVAL_LIMIT  seconds a round waits for its removals at most (default 1800)
#   BUILD_DIR            build directory (default ./build)
#   KUV_SERVER           the kuv-server binary measured (default: the one in BUILD_DIR)
#   KUV_BASELINE         another kuv-server binary measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/deletion

build_targets kuv-server bench_deletion_seed
SEED=$BUILD_DIR/bench/deletion/bench_deletion_seed
ROUNDS=${BENCH_ROUNDS:-1}
export BENCH_NOTES=${BENCH_NOTES:-2000} BENCH_BLOCKS=0 BENCH_BOARDS=1
BUILDS=("this:$KUV")
[[ -n ${KUV_BASELINE:-} ]] && BUILDS+=("baseline:$KUV_BASELINE")

IDENTITY_NOTES=${BENCH_IDENTITY_NOTES:-20000}
echo "many callers' deletions at once (boards of $BENCH_NOTES notes, identities of" \
    "$IDENTITY_NOTES), $CORES cores"
printf '%-10s %5s %-5s %-8s %6s %7s %7s %8s %6s  %-36s  %-36s %7s\n' case count round build \
    not204 "del max" "del p50" removed quiet "reads: n 503 other p50 max" \
    "writes: n 503 other p50 max" rounds/s
for case in ${BENCH_CASES:-boards identities}; do
    counts=${BENCH_CALLERS:-16 48} notes=$BENCH_NOTES
    [[ $case == identities ]] && counts=${BENCH_IDENTITIES:-5} notes=$IDENTITY_NOTES
    for count in $counts; do
        for round in $(seq "$ROUNDS"); do
            for build in "${BUILDS[@]}"; do
                label=${build%%:*} bin=${build#*:} name=many-$case$count-$round-$label
                start_server "$bin" "$name"
                BENCH_DELETERS=$count BENCH_DELETER_NOTES=$notes export_printed "$SEED" \
                    "$WORK/$name/kuv" "$SERVER_BASE"
                read -r dels bad del_max del_p50 removed quiet rn r503 rother rp50 rmax \
                    wn w503 wother wp50 wmax rate < <(python3 "$HERE/many.py" "$SERVER_BASE" \
                    "$WORK/$name/kuv/kuv.db" "$case")
                printf '%-10s %5s %-5s %-8s %6s %7s %7s %8s %6s  %-36s  %-36s %7s\n' "$case" \
                    "$dels" "$round" "$label" "$bad" "$del_max" "$del_p50" "$removed" "$quiet" \
                    "$rn $r503 $rother $rp50 $rmax" "$wn $w503 $wother $wp50 $wmax" "$rate"
                stop_process "$SERVER_PID"
                rm -rf "${WORK:?}/$name"
            done
        done
    done
done
