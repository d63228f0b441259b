#!/usr/bin/env bash
# Long answers that wait on their readers, at full size, against the real kuv-server: 8, 16 and 48
# slow readers over HTTP/1.1 and HTTP/2 of one identity's export, note list (100,000 notes) and
# block list (20,000 blocks), while another identity asks for its own list; then 8 readers that
# keep up. Prints the server's resident memory added and the answers. Not part of CTest.
#
# Environment (all optional):
#   BUILD_DIR        build directory (default ./build)
#   KUV_SERVER       measure this kuv-server binary instead of the one built here
#   ANSWERS_CASES    comma-separated subset of <answer>-<protocol>-<readers>, answer one of
#                    export, notes, blocks; protocol h1 or h2; readers 8, 16 or 48 (default all)
#   ANSWERS_NOTES    notes of the identity's board (default 100000)
#   ANSWERS_HOLD     seconds the slow readers are held (default 20)
set -euo pipefail
source "$(dirname "$0")/../common.sh"

CASES=${ANSWERS_CASES:-}
if [[ -z $CASES ]]; then
    for a in export notes blocks; do
        for p in h1 h2; do
            for n in 8 16 48; do CASES+="${CASES:+,}$a-$p-$n"; done
        done
    done
fi
if [[ -n ${KUV_SERVER:-} ]]; then build_targets bench_crash_caller; else
    build_targets kuv-server bench_crash_caller; fi
ulimit -n "$(ulimit -Hn)"
python3 "$ROOT/bench/answers/slow_answers.py" --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" \
    --cases "$CASES"
