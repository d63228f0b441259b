#!/usr/bin/env bash
# What peers that never finish make the real kuv-server hold, at full size: 16 HTTP/1.1 clients
# that ask for the block list of a 100,000-block note and read nothing, and 200 "/ws" connections
# that each send 2,000,000 bytes of one text message in 100 kB fragments without its last frame.
# Prints the server's resident memory, CPU seconds and descriptors before, during and after each
# case. Not part of CTest; run.sh runs it after its own cases.
#
# Environment (all optional):
#   BUILD_DIR        build directory (default ./build)
#   KUV_SERVER       measure this kuv-server binary instead of the one built here
#   TRANSPORT_HELD   comma-separated subset of h1-blocks,ws-partial; "none" runs nothing
#   TRANSPORT_HOLD   seconds the peers are held at most (default 45)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
CASES=${TRANSPORT_HELD:-h1-blocks,ws-partial}
[[ $CASES == none ]] && exit 0

build_targets kuv-server bench_crash_caller
ulimit -n "$(ulimit -Hn)"
python3 "$ROOT/bench/transport/held.py" --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" \
    --cases "$CASES" ${TRANSPORT_HOLD:+--hold "$TRANSPORT_HOLD"}
