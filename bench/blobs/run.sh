#!/usr/bin/env bash
# A freed blob key taken at once while an upload or an export of the deleted note is in flight
# (race.py): the upload race (B uploads into its note, deletes it, A creates a note with its key),
# the same with A being B, the same with 2 MiB uploads and the disk kept busy, and the export race
# (A's export read slowly while A deletes a note and B's new note, or A's own new page under the
# same id, takes its key and other bytes). Prints per case and build the rounds where the new note
# showed the old bytes, the creates refused, and the export records with another note's bytes;
# and what an export of 5,000 notes with blobs takes (each note's file is opened before its note
# is looked up again).
# Each case gets a fresh server and data folder; with KUV_BASELINE a second build runs the same
# cases, interleaved with this one's. Not part of CTest.
#
# Environment (all optional):
#   BENCH_UPLOAD_ROUNDS  rounds of the upload race, and of the same identity's (default 600)
#   BENCH_BUSY_ROUNDS    rounds of the upload race with the disk busy (default 200)
#   BENCH_EXPORT_ROUNDS  rounds of each export race (default 20)
#   BENCH_DELAY_MS       the upper bound of the random pause before the deletion (default 10)
#   BENCH_SPEED_ROUNDS   exports timed of a board of BENCH_EXPORT_NOTES notes (default 15; 5000)
#   BUILD_DIR            build directory (default ./build)
#   KUV_SERVER           the kuv-server binary measured (default: the one in BUILD_DIR)
#   KUV_BASELINE         another kuv-server binary measured beside it, e.g. a build of an
#                        earlier commit
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/blobs

build_targets kuv-server bench_blocks_large_note
CALLER=$BUILD_DIR/bench/blocks/bench_blocks_large_note
export BENCH_BLOCKS=1
BUILDS=("this:$KUV")
[[ -n ${KUV_BASELINE:-} ]] && BUILDS+=("baseline:$KUV_BASELINE")
UPLOADS=${BENCH_UPLOAD_ROUNDS:-600}
CASES=("upload:$UPLOADS:1048576" "upload-self:$UPLOADS:1048576"
       "upload-busy:${BENCH_BUSY_ROUNDS:-200}:2097152"
       "export:${BENCH_EXPORT_ROUNDS:-20}:0" "export-self:${BENCH_EXPORT_ROUNDS:-20}:0"
       "export-speed:${BENCH_SPEED_ROUNDS:-15}:0")

echo "a freed blob key taken while an upload or an export is in flight, $CORES cores"
for c in "${CASES[@]}"; do
    IFS=: read -r case rounds bytes <<<"$c"
    for build in "${BUILDS[@]}"; do
        label=${build%%:*} bin=${build#*:} name=$case-$label
        start_server "$bin" "$name"
        export_printed "$CALLER" "$WORK/$name/kuv" "$SERVER_BASE"
        counts=$(BENCH_BLOB_BYTES=$bytes python3 "$HERE/race.py" "$SERVER_BASE" "$case" \
            "$rounds" "$WORK/$name")
        errors=$(grep -ci 'error' "$WORK/$name.log" || true)
        printf '%-12s %-9s %s; log ERROR lines %s\n' "$case" "$label" "$counts" "$errors"
        stop_process "$SERVER_PID"
        rm -rf "${WORK:?}/$name"
    done
done
