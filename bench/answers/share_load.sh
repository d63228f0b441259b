#!/usr/bin/env bash
# Many slow answers held for one caller against the real kuv-server (share_load.py): 200 and 800
# HTTP/2 streams of one identity's block list, 800 of its block and note lists, 64 slow readers
# over 8 identities of 28 MB block lists, 35 MB version lists and 100,000 note titles, and
# N identities x M slow readers of one shared 28 MB block list from one address or three
# networks; the server's resident memory added, the answers by status, and another identity's
# requests beside them (in case 4 a light identity's lists). Prints one line per case. Not part
# of CTest.
#
# Arguments go to share_load.py: --cases 1-200,1-800,2-1,2-2,3-<answer>-<protocol>,
# 4-3x24,4-8x16,4-24x4,4-3x24-3nets (1, 2, 3, 4 or 3-<answer> for all of theirs; answer blocks,
# versions or titles, protocol h2 or h1), --hold, --quiet, --notes, --rss-limit.
# Environment (all optional):
#   BUILD_DIR    build directory (default ./build)
#   KUV_SERVER   measure this kuv-server binary instead of the one built here
set -euo pipefail
source "$(dirname "$0")/../common.sh"

if [[ -n ${KUV_SERVER:-} ]]; then build_targets bench_crash_caller; else
    build_targets kuv-server bench_crash_caller; fi
ulimit -n "$(ulimit -Hn)"
python3 "$ROOT/bench/answers/share_load.py" --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" "$@"
