#!/usr/bin/env bash
# The MCP tools "kuv.list_notes" (a board of 1,000 notes) and "kuv.get_note", called over
# initialized sessions, against the REST routes that answer the same question on the same
# server, GET "/notes?board_id=" and GET "/notes/:id": requests per second as ratios (MCP / REST)
# per connection count, the median of interleaved rounds with the range of the ratio, and the
# p50/p99 latency of the first round. With KUV_BASELINE a second server
# (an older build) serves a copy of the same data folder under the same public URL: its answers
# must be byte for byte the same, and its ratios are measured in the same run. Not part of CTest.
#
# Environment (all optional):
#   BENCH_DURATION     seconds measured per point (default 5)
#   BENCH_WARMUP       seconds of unmeasured load before each point (default 1)
#   BENCH_CONNECTIONS  connection counts (default "1 16")
#   BENCH_ROUNDS       rounds over every point (default 5)
#   BUILD_DIR          build directory (default ./build)
#   KUV_BASELINE       another kuv-server binary measured beside this build's
set -euo pipefail
source "$(dirname "$0")/../common.sh"
HERE=$ROOT/bench/mcp

for tool in wrk python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 1; }
done

build_targets kuv-server bench_notes_caller
ROUNDS=${BENCH_ROUNDS:-5}
CALLER=$BUILD_DIR/bench/notes/bench_notes_caller

start_server "$KUV" data
BASE=$SERVER_BASE

# The notes benchmark's caller and boards: KUV_TOKEN, KUV_LIST_BOARD (1,000 notes),
# KUV_READ_NOTE and the rest, unused here.
export_printed "$CALLER" "$WORK/data/kuv" "$BASE"

# The baseline reads a copy of the seeded folder (nothing writes while it is copied) and takes
# the same token, being told it is reached at the same URL.
SERVERS=("$BASE")
PIDS=("$SERVER_PID")
if [[ -n ${KUV_BASELINE:-} ]]; then
    cp -a "$WORK/data" "$WORK/base"
    start_server "$KUV_BASELINE" base --public-url "$BASE"
    SERVERS+=("$SERVER_BASE")
    PIDS+=("$SERVER_PID")
fi

MCP_HEADERS=(-H "Authorization: Bearer $KUV_TOKEN" -H 'Accept: application/json, text/event-stream'
    -H 'Content-Type: application/json')

# Opens `count` sessions on `base` (initialize, then the initialized notification); sets
# SESSIONS to their ids, space-separated.
open_sessions() {
    local base=$1 count=$2 id got
    SESSIONS=
    for _ in $(seq "$count"); do
        id=$(curl -s -D - -o /dev/null "${MCP_HEADERS[@]}" "$base/mcp" -d \
            '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' |
            awk 'tolower($1) == "mcp-session-id:" { sub(/\r$/, "", $2); print $2 }')
        [[ -n $id ]] || { echo "run.sh: $base/mcp opened no session" >&2; exit 1; }
        got=$(curl -s -o /dev/null -w '%{http_code}' "${MCP_HEADERS[@]}" -H "Mcp-Session-Id: $id" \
            "$base/mcp" -d '{"jsonrpc":"2.0","method":"notifications/initialized"}')
        [[ $got == 202 ]] || { echo "run.sh: the initialized notification got $got" >&2; exit 1; }
        SESSIONS+="$id "
    done
}

tool_call() {
    printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s}}' \
        "$1" "$2"
}

# The measured pairs: label, tool, its arguments, the REST path.
ROWS=$(
    cat <<ROWS
kuv.list_notes~(1,000) kuv.list_notes {"board_id":"$KUV_LIST_BOARD"} /notes?board_id=$KUV_LIST_BOARD 0.8
kuv.get_note kuv.get_note {"id":"$KUV_READ_NOTE"} /notes/$KUV_READ_NOTE 0.8
ROWS
)

# Each tool must answer with the REST answer in its MCP form, and a baseline with the same bytes
# (chunk framing included; only the date may differ).
while read -r label tool arguments path _; do
    for i in "${!SERVERS[@]}"; do
        base=${SERVERS[$i]}
        open_sessions "$base" 1
        got=$(curl -s -o "$WORK/rest.$i" -w '%{http_code}' -H "Authorization: Bearer $KUV_TOKEN" \
            "$base$path")
        [[ $got == 200 ]] || { echo "run.sh: $base$path answered $got" >&2; exit 1; }
        body=$(tool_call "$tool" "$arguments")
        curl -s -o "$WORK/mcp.$i" "${MCP_HEADERS[@]}" -H "Mcp-Session-Id: ${SESSIONS% }" \
            "$base/mcp" -d "$body"
        python3 "$HERE/same_answer.py" "$WORK/rest.$i" "$WORK/mcp.$i"
        if [[ $tool == kuv.list_notes && $(grep -o '"id"' "$WORK/rest.$i" | wc -l) != 1000 ]]; then
            echo "run.sh: the list board does not hold 1000 notes" >&2
            exit 1
        fi
        curl -s --raw -D "$WORK/raw.head.$i" -o "$WORK/raw.$i" "${MCP_HEADERS[@]}" \
            -H "Mcp-Session-Id: ${SESSIONS% }" "$base/mcp" -d "$body"
        if ((i > 0)); then
            cmp -s "$WORK/raw.0" "$WORK/raw.$i" && cmp -s <(grep -iv '^date:' "$WORK/raw.head.0") \
                <(grep -iv '^date:' "$WORK/raw.head.$i") ||
                { echo "run.sh: the baseline answers ${label//\~/ } with other bytes" >&2; exit 1; }
        fi
    done
done <<<"$ROWS"

# Rounds: each point (a row at a connection count, on each server) is measured once a round, MCP
# and REST back to back (MCP first in odd rounds, REST first in even ones), so that the load of
# the moment falls on both faces alike; a point's figures are the medians of its rounds, with
# the range of its ratio.
declare -A MCP_RPS REST_RPS RATIO MCP_LAT REST_LAT MCP_CPU REST_CPU
echo "MCP tools against their REST routes, $ROUNDS interleaved rounds of wrk ${DURATION}s per" \
    "point after ${WARMUP}s warm-up, $CORES cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$ROUNDS"); do
    while read -r label tool arguments path _; do
        export KUV_MCP_BODY
        KUV_MCP_BODY=$(tool_call "$tool" "$arguments")
        for conns in $CONNECTIONS; do
            for i in "${!SERVERS[@]}"; do
                base=${SERVERS[$i]} key="$label $conns $i" CPU_PID=${PIDS[$i]}
                open_sessions "$base" $((conns < CORES ? conns : CORES))
                export KUV_SESSIONS=$SESSIONS
                for face in $( ((round % 2)) && echo "mcp rest" || echo "rest mcp"); do
                    if [[ $face == mcp ]]; then
                        measure "$conns" "$HERE/call.lua" "$base/mcp"
                        mcp_rps=$RPS
                        MCP_LAT[$key]+="$P50/$P99 " MCP_CPU[$key]+="$CPU_MS "
                    else
                        measure "$conns" "$ROOT/bench/notes/auth.lua" "$base$path"
                        rest_rps=$RPS
                        REST_LAT[$key]+="$P50/$P99 " REST_CPU[$key]+="$CPU_MS "
                    fi
                done
                MCP_RPS[$key]+="$mcp_rps " REST_RPS[$key]+="$rest_rps "
                RATIO[$key]+="$(ratio_of "$mcp_rps" "$rest_rps") "
            done
        done
    done <<<"$ROWS"
    echo "round $round of $ROUNDS done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done

printf '%-22s %5s %9s %9s %6s %11s %5s %15s %15s' tool conns "mcp rps" "rest rps" ratio spread \
    goal "mcp p50/p99" "rest p50/p99"
[[ -n ${KUV_BASELINE:-} ]] && printf ' %10s %11s' "base ratio" "base spread"
printf '\n'
while read -r label tool arguments path goal; do
    for conns in $CONNECTIONS; do
        key="$label $conns 0"
        printf '%-22s %5s %9.0f %9.0f %6.2f %11s %5s %15s %15s' "${label//\~/ }" "$conns" \
            "$(median "${MCP_RPS[$key]}")" "$(median "${REST_RPS[$key]}")" \
            "$(median "${RATIO[$key]}")" "$(spread "${RATIO[$key]}")" "$goal" \
            "${MCP_LAT[$key]%% *}" "${REST_LAT[$key]%% *}"
        if [[ -n ${KUV_BASELINE:-} ]]; then
            key="$label $conns 1"
            printf ' %10.2f %11s' "$(median "${RATIO[$key]}")" "$(spread "${RATIO[$key]}")"
        fi
        printf '\n'
    done
done <<<"$ROWS"
echo "ratios by round:"
while read -r label _ _ _ _; do
    for conns in $CONNECTIONS; do
        for i in "${!SERVERS[@]}"; do
            printf '  %-22s %5s %-8s %s\n' "${label//\~/ }" "$conns" "$( ((i)) && echo base || echo this)" \
                "${RATIO[$label $conns $i]}"
        done
    done
done <<<"$ROWS"

# This build against the baseline, face by face: the rps of each round over the baseline's in
# the same round (measured right after), and the server CPU time per request, medians of the
# rounds.
if [[ -n ${KUV_BASELINE:-} ]]; then
    echo "this build against the baseline ($KUV_BASELINE), medians of $ROUNDS rounds:"
    printf '%-22s %5s %-4s %9s %9s %6s %11s %12s %12s\n' tool conns face "this rps" "base rps" \
        ratio spread "this cpu ms" "base cpu ms"
    while read -r label _ _ _ _; do
        for conns in $CONNECTIONS; do
            this="$label $conns 0" base="$label $conns 1"
            for face in mcp rest; do
                if [[ $face == mcp ]]; then
                    a=${MCP_RPS[$this]} b=${MCP_RPS[$base]} ca=${MCP_CPU[$this]} cb=${MCP_CPU[$base]}
                else
                    a=${REST_RPS[$this]} b=${REST_RPS[$base]} ca=${REST_CPU[$this]} cb=${REST_CPU[$base]}
                fi
                r=$(ratios "$a" "$b")
                printf '%-22s %5s %-4s %9.0f %9.0f %6.2f %11s %12.3f %12.3f   %s\n' \
                    "${label//\~/ }" "$conns" "$face" "$(median "$a")" "$(median "$b")" \
                    "$(median "$r")" "$(spread "$r")" "$(median "$ca")" "$(median "$cb")" "$r"
            done
        done
    done <<<"$ROWS"
fi
