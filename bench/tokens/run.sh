#!/usr/bin/env bash
# The server's CPU per request of GET "/notes/:id" for each kind of bearer token, accepted or
# refused, as a ratio to a valid access token's, measured in the same run. Not part of CTest.
#
# Environment (all optional):
#   BENCH_DURATION     seconds measured per kind and round (default 5)
#   BENCH_WARMUP       seconds unmeasured before each (default 1)
#   BENCH_CONNECTIONS  connections of each wrk run (default 1)
#   BENCH_ROUNDS       rounds over all kinds; the figures are their medians (default 3)
#   BENCH_KINDS        the kinds measured, "access" first (default all of KINDS below)
#   BUILD_DIR          build directory (default ./build)
#   KUV_SERVER         measure this kuv-server binary instead of the one built here
set -euo pipefail
CONNECTIONS=${BENCH_CONNECTIONS:-1}
source "$(dirname "$0")/../common.sh"
ROUNDS=${BENCH_ROUNDS:-3}
build_targets kuv-server bench_tokens_caller
HERE=$ROOT/bench/tokens

start_server "$KUV" tokens --legacy-device-tokens
export_printed "$BUILD_DIR/bench/tokens/bench_tokens_caller" "$WORK/tokens/kuv" "$SERVER_BASE"
URL=$SERVER_BASE/notes/$KUV_NOTE

# kind, token variable, KUV_FRESH, the status every answer must have.
KINDS=(
    "access TOKEN_access 0 200"
    "device TOKEN_device 0 200"
    "none - 0 401"
    "expired TOKEN_expired 0 401"
    "forged TOKEN_forged 0 401"
    "forged_fresh TOKEN_forged 1 401"
    "forged_device TOKEN_forged_device 0 401"
    "forged_device_fresh TOKEN_forged_device 1 401"
    "issuer TOKEN_issuer 0 401"
    "audience TOKEN_audience 0 401"
    "garbage TOKEN_garbage 0 401"
)

# The user and system CPU seconds the server has used, in clock ticks.
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$SERVER_PID/stat"; }

# One wrk run of the kind; sets US (server CPU µs per request).
run_kind() {
    local bearer=$1 fresh=$2 want=$3 threads before after out requests got
    threads=$((CONNECTIONS < CORES ? CONNECTIONS : CORES))
    if [[ $bearer == - ]]; then bearer=""; fi
    got=$(curl -s -o /dev/null -w '%{http_code}' ${bearer:+-H "Authorization: Bearer $bearer"} "$URL")
    if [[ $got != "$want" ]]; then
        echo "run.sh: the token answered $got, not $want" >&2
        exit 1
    fi
    if ((WARMUP > 0)); then
        KUV_BEARER=$bearer KUV_FRESH=$fresh timeout $((WARMUP + 20)) wrk -t"$threads" \
            -c"$CONNECTIONS" -d"${WARMUP}s" -s "$HERE/bearer.lua" "$URL" >/dev/null
    fi
    before=$(cpu_ticks)
    out=$(KUV_BEARER=$bearer KUV_FRESH=$fresh timeout $((DURATION + 20)) wrk -t"$threads" \
        -c"$CONNECTIONS" -d"${DURATION}s" -s "$HERE/bearer.lua" "$URL")
    after=$(cpu_ticks)
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    if grep -q 'Socket errors' <<<"$out"; then
        echo "run.sh: socket errors:" >&2
        grep 'Socket errors' <<<"$out" >&2
    fi
    US=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
        'BEGIN { printf "%.1f", (n > 0 ? t / hz * 1e6 / n : 0) }')
}

if [[ -n ${BENCH_KINDS:-} ]]; then
    chosen=()
    for row in "${KINDS[@]}"; do
        [[ " $BENCH_KINDS " == *" ${row%% *} "* ]] && chosen+=("$row")
    done
    KINDS=("${chosen[@]}")
fi

declare -A SAMPLES
for ((round = 1; round <= ROUNDS; round++)); do
    for row in "${KINDS[@]}"; do
        read -r kind var fresh want <<<"$row"
        token=-
        [[ $var != - ]] && token=${!var}
        run_kind "$token" "$fresh" "$want"
        SAMPLES[$kind]+="$US "
        echo "round $round: $kind $US µs/request" >&2
    done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
floor=$(median "${SAMPLES[access]}")
printf '%-20s %12s %8s   %s\n' kind "µs/request" ratio "rounds (µs)"
for row in "${KINDS[@]}"; do
    read -r kind _ <<<"$row"
    m=$(median "${SAMPLES[$kind]}")
    printf '%-20s %12s %8s   %s\n' "$kind" "$m" "$(ratio_of "$m" "$floor")" "${SAMPLES[$kind]}"
done
