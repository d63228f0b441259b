#!/usr/bin/env bash
# Slow and greedy peers at full size against the real kuv-server: peers that never take their
# answers (HTTP/2 with a shut window, HTTP/1.1 pipelining into a 4 KiB receive buffer) for the
# Swagger UI bundle and for a 2 MiB blob, and 1,000 peers that trickle request bodies (and one kind
# its handshake head) a byte a second. Prints the server's resident memory and descriptors before,
# during and after each case. Not part of CTest.
#
# Environment (all optional):
#   BUILD_DIR        build directory (default ./build)
#   KUV_SERVER       measure this kuv-server binary instead of the one built here
#   TRANSPORT_CASES  comma-separated subset of h2-bundle,h1-bundle,h2-blob,h1-blob,trickle; "none"
#                    runs none of them
#   TRANSPORT_HOLD   seconds the greedy peers are held at most (default 45)
#   TRANSPORT_HELD   the cases of held.sh (see there); "none" runs none
#   TRANSPORT_H2_CASES  comma-separated subset of h2-reset,h2-windows (h2_attacks.py)
set -euo pipefail
source "$(dirname "$0")/../common.sh"

build_targets kuv-server bench_crash_caller
# 1,000 trickling peers and the server's side of them, in this shell's children.
ulimit -n "$(ulimit -Hn)"
if (($(ulimit -n) < 4096)); then
    echo "run.sh: needs at least 4096 descriptors (ulimit -Hn is $(ulimit -Hn))" >&2
    exit 1
fi

python3 "$ROOT/bench/transport/load.py" --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" \
    ${TRANSPORT_CASES:+--cases "$TRANSPORT_CASES"} ${TRANSPORT_HOLD:+--hold "$TRANSPORT_HOLD"}
"$ROOT/bench/transport/held.sh"
python3 "$ROOT/bench/transport/h2_attacks.py" --server "$KUV" --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" ${TRANSPORT_H2_CASES:+--cases "$TRANSPORT_H2_CASES"}
