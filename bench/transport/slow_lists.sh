#!/usr/bin/env bash
# Block lists that wait on their readers, at full size, against the real kuv-server: one
# identity's outline of 64 blocks (about 49 MB of JSON) asked by 8 and 16 readers, 8 s apart, at
# 200 bytes a second over HTTP/1.1 and at 4,200 bytes a second over HTTP/2, while another identity
# asks for its own list; and 8 readers that keep up asking at once for a 10,000-block outline.
# Prints the server's resident memory and the answers. Not part of CTest.
#
# Environment (all optional):
#   BUILD_DIR          build directory (default ./build)
#   KUV_SERVER         measure this kuv-server binary instead of the one built here
#   TRANSPORT_LISTS    comma-separated subset of h1-8,h1-16,h2-8,h2-16,fast-8; "none" runs nothing
set -euo pipefail
CASES=${TRANSPORT_LISTS:-h1-8,h1-16,h2-8,h2-16,fast-8}
[[ $CASES == none ]] && exit 0
source "$(dirname "$0")/../common.sh"

build_targets kuv-server bench_crash_caller
python3 "$ROOT/bench/transport/slow_lists.py" --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" \
    --cases "$CASES"
