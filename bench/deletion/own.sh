#!/usr/bin/env bash
# The deleting identity's own calls while its large deletions run on kuv-server: the deleter
# deletes boards of 20,000 notes one after another while it and another identity each call the
# MCP tools "kuv.get_note", "kuv.list_notes" (20 notes) and "kuv.list_boards" every 0.2 s
# (own.py). Prints per round and build the DELETEs' longest and median answer, the seconds until
# every removal ended, and for each identity its calls, failed calls, p50, p99 and max, and p50
# and max as multiples of the deleter's quiet p50. Each round gets a fresh server and data folder;
# with KUV_BASELINE a second build runs the same rounds, interleaved with this one's. Not part of
# CTest.
#
# Environment (all optional):
#   BENCH_DELETIONS      the rounds' numbers of boards deleted (default "6 12")
#   BENCH_NOTES          notes on each board (default 20000), one block each
#   BENCH_ROUNDS         rounds of each number (default 1)
#   BENCH_REMOVAL_LIMIT  seconds a round waits for its removals at most (default 1800)
#   BUILD_DIR            build directory (default ./build)
#   KUV_SERVER           the kuv-server binary measured (default: the one in BUILD_DIR)
#   KUV_BASELINE         another kuv-server binary measured beside it, e.g. a build of an
#                        earlier commit
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/deletion

build_targets kuv-server bench_deletion_seed
SEED=$BUILD_DIR/bench/deletion/bench_deletion_seed
ROUNDS=${BENCH_ROUNDS:-1}
export BENCH_NOTES=${BENCH_NOTES:-20000} BENCH_BLOCKS=0
BUILDS=("this:$KUV")
[[ -n ${KUV_BASELINE:-} ]] && BUILDS+=("baseline:$KUV_BASELINE")

echo "the deleter's own calls during its deletions (boards of $BENCH_NOTES notes), $CORES cores"
printf '%-9s %-5s %-8s %4s %5s %8s %8s %8s %7s  %-3s %6s %6s %8s %8s %9s %7s %7s\n' \
    deletions round build not204 quiet "del max" "del p50" removed "" who calls failed \
    "p50 ms" "p99 ms" "max ms" p50/q max/q
for count in ${BENCH_DELETIONS:-6 12}; do
    for round in $(seq "$ROUNDS"); do
        for build in "${BUILDS[@]}"; do
            label=${build%%:*} bin=${build#*:} name=own$count-$round-${build%%:*}
            start_server "$bin" "$name"
            BENCH_BOARDS=$count export_printed "$SEED" "$WORK/$name/kuv" "$SERVER_BASE"
            python3 "$HERE/own.py" "$SERVER_BASE" "$WORK/$name/kuv/kuv.db" "$count" >"$WORK/own"
            read -r _ _ bad del_max del_p50 _ removed _ quiet <"$WORK/own"
            while read -r who calls failed p50 p99 max p50q maxq; do
                printf '%-9s %-5s %-8s %4s %5s %8s %8s %8s %7s  %-3s %6s %6s %8s %8s %9s %7s %7s\n' \
                    "$count" "$round" "$label" "$bad" "$quiet" "$del_max" "$del_p50" "$removed" "" \
                    "$who" "$calls" "$failed" "$p50" "$p99" "$max" "$p50q" "$maxq"
            done < <(tail -n +2 "$WORK/own")
            stop_process "$SERVER_PID"
            rm -rf "${WORK:?}/$name"
        done
    done
done
