#!/usr/bin/env bash
# The share of the blocking pool that one caller can take: one identity floods kuv-server with
# block lists (HTTP/2 and HTTP/1.1), writes and MCP reads answered in place while another
# identity's requests are timed, before and during each load; then an identity's own requests
# beside many of its slow ones, and the busy answer under an outside lock; on one server
# (share.py). Not part of CTest.
#
# Environment (all optional):
#   BUILD_DIR      build directory (default ./build)
#   KUV_SERVER     measure this kuv-server binary instead of the one built here
#   POOL_LOADS     comma-separated subset of h2-blocks-200,h2-blocks-500,h2-writes-100,
#                  h1-blocks-800,mcp-get-note-64x4,busy-lock,own-slow-8,own-slow-64
#   POOL_SECONDS   seconds the other identity is timed before and during each load (default 10)
#   SERVER_CORES   cores for the server (taskset list, default 0-3)
#   LOAD_CORES     cores for h2load and the timed client (default 4-6)
set -euo pipefail
source "$(dirname "$0")/../common.sh"

command -v h2load >/dev/null || { echo "run.sh: h2load (nghttp2-client) is not installed" >&2; exit 1; }
command -v wrk >/dev/null || { echo "run.sh: wrk is not installed" >&2; exit 1; }
build_targets kuv-server bench_crash_caller
# 800 connections and the server's side of them, in this shell's children.
ulimit -n "$(ulimit -Hn)"
if (($(ulimit -n) < 4096)); then
    echo "run.sh: needs at least 4096 descriptors (ulimit -Hn is $(ulimit -Hn))" >&2
    exit 1
fi

SERVER_CORES=${SERVER_CORES:-0-3}
LOAD_CORES=${LOAD_CORES:-4-6}
echo "server on cores $SERVER_CORES, load and timed client on $LOAD_CORES; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c "$LOAD_CORES" python3 "$ROOT/bench/pool/share.py" \
    --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" \
    --server-cores "$SERVER_CORES" --load-cores "$LOAD_CORES" \
    ${POOL_LOADS:+--loads "$POOL_LOADS"} ${POOL_SECONDS:+--seconds "$POOL_SECONDS"}
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
