#!/usr/bin/env bash
# GET "/health" over HTTP/2 (prior knowledge) against HTTP/1.1 on the same kuv-server, measured
# with h2load in one run: 16 connections with 10 streams each, and with one stream each, as
# ratios to HTTP/1.1 with 16 connections (one request at a time on each).
#
# Environment (all optional):
#   BENCH_DURATION     seconds measured per point (default 5)
#   BENCH_WARMUP       seconds of unmeasured load before each point (default 1)
#   BENCH_CONNECTIONS  connections (default 16)
#   BENCH_STREAMS      concurrent streams per HTTP/2 connection (default 10)
#   BUILD_DIR          build directory (default ./build, configured as scripts/build does)
#   KUV_BASELINE       another kuv-server binary (an older build, say) measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"

CONNS=${BENCH_CONNECTIONS:-16}
STREAMS=${BENCH_STREAMS:-10}
THREADS=$((CONNS < CORES ? CONNS : CORES))

command -v h2load >/dev/null || { echo "h2.sh: h2load (nghttp2-client) is not installed" >&2; exit 1; }

build_targets kuv-server

# Runs h2load with the given options against `url`; sets RPS.
measure() {
    local url=$1 out
    shift
    if ((WARMUP > 0)); then
        timeout $((WARMUP + 10)) h2load -c"$CONNS" -t"$THREADS" -D"$WARMUP" "$@" "$url" >/dev/null
    fi
    out=$(timeout $((DURATION + 10)) h2load -c"$CONNS" -t"$THREADS" -D"$DURATION" "$@" "$url")
    RPS=$(awk '/^finished in/ {print $4}' <<<"$out")
    if ! grep -qE '^requests: .* 0 failed, 0 errored' <<<"$out"; then
        echo "h2.sh: failed requests against $url ($*):" >&2
        grep -E '^requests:|^status codes:' <<<"$out" >&2
    fi
}

row() {
    local name=$1 url=$2 h1 many one
    measure "$url" --h1 -m1
    h1=$RPS
    measure "$url" -m"$STREAMS"
    many=$RPS
    measure "$url" -m1
    one=$RPS
    printf '%-8s %10.0f %12.0f %7s %12.0f %7s\n' "$name" "$h1" "$many" "$(ratio_of "$many" "$h1")" \
        "$one" "$(ratio_of "$one" "$h1")"
}

start_server "$KUV" kuv
KUV_URL=$SERVER_BASE/health
if [[ -n ${KUV_BASELINE:-} ]]; then
    start_server "$KUV_BASELINE" base
    BASE_URL=$SERVER_BASE/health
fi
# HTTP/2 must answer the very bytes HTTP/1.1 does.
if ! cmp -s <(curl -s "$KUV_URL") <(curl -s --http2-prior-knowledge "$KUV_URL"); then
    echo "h2.sh: /health answers differently over HTTP/2" >&2
    exit 1
fi

echo "GET /health, h2load ${DURATION}s per point after ${WARMUP}s warm-up, $CONNS connections," \
    "$THREADS threads, $CORES cores"
printf '%-8s %10s %12s %7s %12s %7s\n' server "h1 rps" "h2 x$STREAMS rps" ratio "h2 x1 rps" ratio
row kuv "$KUV_URL"
[[ -n ${BASE_URL:-} ]] && row base "$BASE_URL"
exit 0
