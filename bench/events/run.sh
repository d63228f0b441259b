#!/usr/bin/env bash
# Event fan-out: the server's CPU time per frame per reader when one identity's change reaches
# N WebSocket readers of another identity that shares the board (see fanout.cpp). One table.
#
# Environment (all optional):
#   BENCH_READERS   reader counts (default "100 1000")
#   BENCH_EVENTS    changes per point (default 256)
#   BUILD_DIR       build directory (default ./build, configured as scripts/build does)
#   KUV_BASELINE    another kuv-server binary (an older build, say) measured beside it
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD

READERS=${BENCH_READERS:-"100 1000"}
EVENTS=${BENCH_EVENTS:-256}
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKUV_LIBS="platform;http;storage;auth;api;protocol;mcp-core;kuv-server" >/dev/null
cmake --build "$BUILD_DIR" --target kuv-server bench_events_fanout >/dev/null
FANOUT=$BUILD_DIR/bench/events/bench_events_fanout

# Every reader is a socket on both sides.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d)
PID=
stop_server() {
    [[ -z $PID ]] && return
    kill "$PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
    PID=
}
trap 'stop_server; rm -rf "$WORK"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

# One point on a fresh server: prints the fan-out program's line.
point() {
    local bin=$1 readers=$2 port data
    data=$WORK/data-$RANDOM
    mkdir -p "$data"
    port=$(free_port)
    XDG_DATA_HOME=$data HOME=$WORK "$bin" serve --bind "127.0.0.1:$port" >"$WORK/kuv.log" 2>&1 &
    PID=$!
    wait_ready "http://127.0.0.1:$port/health" "$PID" "$WORK/kuv.log"
    "$FANOUT" "$data/kuv" "http://127.0.0.1:$port" "$PID" "$readers" "$EVENTS"
    stop_server
    rm -rf "$data"
}

echo "Event fan-out, $EVENTS changes per point, $(nproc) cores"
printf '%-6s %8s %14s %14s %18s\n' server readers "cpu alone s" "cpu readers s" "us/frame/reader"
for readers in $READERS; do
    read -r r _ alone with per < <(point "$BUILD_DIR/server/kuv-server/kuv-server" "$readers")
    printf '%-6s %8s %14s %14s %18s\n' kuv "$r" "$alone" "$with" "$per"
    if [[ -n ${KUV_BASELINE:-} ]]; then
        read -r r _ alone with per < <(point "$KUV_BASELINE" "$readers")
        printf '%-6s %8s %14s %14s %18s\n' base "$r" "$alone" "$with" "$per"
    fi
done
