#!/usr/bin/env bash
# GET "/health" on kuv-server against a bare Beast server that sends the same bytes: requests per
# second and p99 latency at each connection count, measured with wrk in one run, as one table.
#
# Environment (all optional):
#   BENCH_DURATION     seconds measured per point (default 5)
#   BENCH_WARMUP       seconds of unmeasured load before each point (default 1)
#   BENCH_CONNECTIONS  connection counts (default "1 16 128")
#   BUILD_DIR          build directory (default ./build, configured as scripts/build does)
#   KUV_BASELINE       another kuv-server binary (an older build, say) measured beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"

CONNECTIONS=${BENCH_CONNECTIONS:-"1 16 128"}
# Plain GETs of a cheap route: a 2 s timeout, wrk's own.
WRK_TIMEOUT=2s

command -v wrk >/dev/null || { echo "run.sh: wrk is not installed" >&2; exit 1; }

build_targets kuv-server bench_health_bare
BARE=$BUILD_DIR/bench/health/bench_health_bare

start_server "$KUV" data
KUV_URL=$SERVER_BASE/health

"$BARE" 127.0.0.1 0 >"$WORK/bare.port" 2>"$WORK/bare.log" &
BARE_PID=$!
STARTED+=("$BARE_PID")
for _ in $(seq 50); do [[ -s $WORK/bare.port ]] && break; sleep 0.1; done
BARE_URL=http://127.0.0.1:$(head -n1 "$WORK/bare.port")/health
wait_ready "$BARE_URL" "$BARE_PID" "$WORK/bare.log"

BASE_PID=
if [[ -n ${KUV_BASELINE:-} ]]; then
    start_server "$KUV_BASELINE" base
    BASE_PID=$SERVER_PID
    BASE_URL=$SERVER_BASE/health
fi

# The comparison only means something while both send the very same answer.
if ! cmp -s <(curl -si "$KUV_URL") <(curl -si "$BARE_URL"); then
    echo "run.sh: the two servers answer /health differently:" >&2
    diff <(curl -si "$KUV_URL" | cat -A) <(curl -si "$BARE_URL" | cat -A) >&2 || true
    exit 1
fi

echo "GET /health, wrk ${DURATION}s per point after ${WARMUP}s warm-up, $CORES cores"
printf '%11s %12s %12s %7s %12s %12s' connections "kuv rps" "bare rps" ratio \
    "kuv p99 ms" "bare p99 ms"
[[ -n $BASE_PID ]] && printf ' %12s %10s' "base rps" "base ratio"
printf '\n'
for conns in $CONNECTIONS; do
    measure "$conns" "" "$KUV_URL"
    kuv_rps=$RPS kuv_p99=$P99
    measure "$conns" "" "$BARE_URL"
    bare_rps=$RPS bare_p99=$P99
    printf '%11s %12.0f %12.0f %7s %12s %12s' "$conns" "$kuv_rps" "$bare_rps" \
        "$(ratio_of "$kuv_rps" "$bare_rps")" "$kuv_p99" "$bare_p99"
    if [[ -n $BASE_PID ]]; then
        measure "$conns" "" "$BASE_URL"
        printf ' %12.0f %10s' "$RPS" "$(ratio_of "$RPS" "$bare_rps")"
    fi
    printf '\n'
done
