#!/usr/bin/env bash
# A removal that another program holds up, and nothing else asked of the server: the deleter
# deletes a board of BENCH_NOTES notes whose first removal step a trigger refuses; then the
# database file is held (BEGIN EXCLUSIVE, which drops the trigger, case "lock") or the file
# system of the data folder filled (case "full", a tmpfs of its own, mounted by the script: root
# only, else skipped) for BENCH_HOLD seconds (left.py). Prints per
# case and build the DELETE's status, the notes left when the hold began, and the seconds from
# the hold's end until the removal ended ("-" when it did not within BENCH_WAIT seconds, with the
# notes still left then). Each case gets a fresh server and data folder; with KUV_BASELINE a second
# build runs the same cases after this one's. Not part of CTest.
#
# Environment (all optional):
#   BENCH_NOTES   notes on the board (default 600), one block each
#   BENCH_HOLD    seconds the file is held or the disk full (default 20)
#   BENCH_WAIT    seconds waited for the removal after the hold (default 90)
#   BENCH_CASES   the cases (default "lock full")
#   BUILD_DIR     build directory (default ./build)
#   KUV_SERVER    the kuv-server binary measured (default: the one in BUILD_DIR)
#   KUV_BASELINE  another kuv-server binary measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/deletion

build_targets kuv-server bench_deletion_seed
SEED=$BUILD_DIR/bench/deletion/bench_deletion_seed
export BENCH_NOTES=${BENCH_NOTES:-600} BENCH_BLOCKS=0
HOLD=${BENCH_HOLD:-20} WAIT=${BENCH_WAIT:-90}
BUILDS=("this:$KUV")
[[ -n ${KUV_BASELINE:-} ]] && BUILDS+=("baseline:$KUV_BASELINE")
MOUNTED=()
# The servers end before their file systems are unmounted, and those before WORK goes.
unmount_all() {
    local pid m
    for pid in "${STARTED[@]}"; do stop_process "$pid"; done
    for m in "${MOUNTED[@]}"; do umount "$m" 2>/dev/null || true; done
    stop_started
}
trap unmount_all EXIT

echo "a removal held up for ${HOLD} s (a board of $BENCH_NOTES notes), $CORES cores"
printf '%-5s %-8s %6s %9s %10s %11s\n' case build status "at hold" "ended s" "notes left"
for case in ${BENCH_CASES:-lock full}; do
    for build in "${BUILDS[@]}"; do
        label=${build%%:*} bin=${build#*:} name=left-$case-${build%%:*}
        filler=
        if [[ $case == full ]]; then
            mkdir -p "$WORK/$name"
            if ! mount -t tmpfs -o size=64m tmpfs "$WORK/$name" 2>/dev/null; then
                echo "left.sh: cannot mount a tmpfs here; the full disk is skipped" >&2
                continue
            fi
            MOUNTED+=("$WORK/$name")
            filler=$WORK/$name/filler
        fi
        start_server "$bin" "$name"
        export_printed "$SEED" "$WORK/$name/kuv" "$SERVER_BASE"
        read -r status at ended left < <(python3 "$HERE/left.py" "$SERVER_BASE" \
            "$WORK/$name/kuv/kuv.db" "$case" "$HOLD" "$WAIT" $filler)
        printf '%-5s %-8s %6s %9s %10s %11s\n' "$case" "$label" "$status" "$at" "$ended" "$left"
        stop_process "$SERVER_PID"
        if [[ $case == full ]]; then
            # The stopped server's last files may still be closing.
            for _ in $(seq 50); do umount "$WORK/$name" 2>/dev/null && break; sleep 0.1; done
            mountpoint -q "$WORK/$name" && umount -l "$WORK/$name"
            unset 'MOUNTED[-1]'
        fi
        rm -rf "${WORK:?}/$name"
    done
done
