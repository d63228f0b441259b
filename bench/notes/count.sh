#!/usr/bin/env bash
# Instructions per request, counted under callgrind rather than timed: the 1,000-note list on both
# faces (GET "/notes?board_id=" and the MCP tool "kuv.list_notes"), the 10,000-note list (GET) and
# one note (GET "/notes/:id", "kuv.get_note") and GET "/health", on this build and, with
# KUV_BASELINE, on another beside it, each over one keep-alive connection. A count is the same
# whatever else the machine runs, so two builds can be set side by side on a loaded machine. Not
# part of CTest.
#
# Environment (all optional):
#   COUNT_REQUESTS  requests counted per point (default 20), after 3 uncounted ones
#   COUNT_POINTS    the points counted (default "rest-list mcp-list rest-large rest-note mcp-note
#                   health", the last GET "/health")
#   COUNT_KEEP      a folder to keep each point's callgrind file in (for callgrind_annotate)
#   COUNT_CACHE     "yes" to simulate the caches too (about twice as slow): the misses of the
#                   first level and of the last, and the estimate Ir + 10 L1 misses + 100 LL
#                   misses beside the instructions
#   COUNT_KERNEL    "yes" to count, with perf stat on the server run natively, what callgrind
#                   does not see: context switches (each thread hop that waits is one or two),
#                   system calls and page faults per request, over 10 times COUNT_REQUESTS
#   BUILD_DIR       build directory (default ./build)
#   KUV_SERVER      the kuv-server binary counted (default: the one in BUILD_DIR)
#   KUV_BASELINE    another kuv-server binary counted beside it
set -euo pipefail
source "$(dirname "$0")/../common.sh"

for tool in valgrind callgrind_control curl; do
    command -v "$tool" >/dev/null || { echo "count.sh: $tool is not installed" >&2; exit 1; }
done

build_targets kuv-server bench_notes_caller
CALLER=$BUILD_DIR/bench/notes/bench_notes_caller
REQUESTS=${COUNT_REQUESTS:-20}

# The data is seeded through a server run natively, then each build serves its own copy under
# callgrind at the seeding server's URL (the token names it).
start_server "$KUV" data
BASE=$SERVER_BASE
export_printed "$CALLER" "$WORK/data/kuv" "$BASE"
stop_process "$SERVER_PID"

MCP_HEADERS=(-H "Authorization: Bearer $KUV_TOKEN" -H 'Accept: application/json, text/event-stream'
    -H 'Content-Type: application/json')
tool_call() {
    printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s}}' \
        "$1" "$2"
}

# `requests N base point`: N requests of the point on one connection (curl reuses it for the
# repeated URL).
requests() {
    local n=$1 base=$2 point=$3 urls=() body session
    case $point in
    rest-list | rest-large | rest-note | health)
        local path="/notes?board_id=$KUV_LIST_BOARD"
        [[ $point == rest-large ]] && path="/notes?board_id=$KUV_LARGE_BOARD"
        [[ $point == rest-note ]] && path="/notes/$KUV_READ_NOTE"
        [[ $point == health ]] && path="/health"
        for _ in $(seq "$n"); do urls+=("$base$path"); done
        curl -sf -H "Authorization: Bearer $KUV_TOKEN" "${urls[@]}" >/dev/null
        ;;
    mcp-list | mcp-note)
        body=$(tool_call kuv.list_notes "{\"board_id\":\"$KUV_LIST_BOARD\"}")
        [[ $point == mcp-note ]] && body=$(tool_call kuv.get_note "{\"id\":\"$KUV_READ_NOTE\"}")
        session=$(cat "$WORK/session")
        for _ in $(seq "$n"); do urls+=("$base/mcp"); done
        curl -sf "${MCP_HEADERS[@]}" -H "Mcp-Session-Id: $session" -d "$body" "${urls[@]}" \
            >/dev/null
        ;;
    esac
}

# Opens an MCP session on `base` (initialize, then the initialized notification) into
# $WORK/session.
open_session() {
    local base=$1 id
    id=$(curl -s -D - -o /dev/null "${MCP_HEADERS[@]}" "$base/mcp" -d \
        '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"count","version":"1"}}}' |
        awk 'tolower($1) == "mcp-session-id:" { sub(/\r$/, "", $2); print $2 }')
    [[ -n $id ]] || { echo "count.sh: $base/mcp opened no session" >&2; exit 1; }
    curl -sf -o /dev/null "${MCP_HEADERS[@]}" -H "Mcp-Session-Id: $id" "$base/mcp" \
        -d '{"jsonrpc":"2.0","method":"notifications/initialized"}'
    echo "$id" >"$WORK/session"
}

# The events of the last dump of callgrind's output files `prefix.*`, divided by REQUESTS: Ir,
# and with the caches simulated, the misses of the first level and of the last (instruction and
# data, reads and writes) and the estimate of cycles.
dumped() {
    ls -t "$1".* | head -1 | xargs awk -v n="$REQUESTS" '
        /^events:/ { for (i = 2; i <= NF; i++) at[$i] = i }
        /^(summary|totals):/ {
            ir = $(at["Ir"])
            if (!("D1mr" in at)) { printf "%d", ir / n; exit }
            l1 = $(at["I1mr"]) + $(at["D1mr"]) + $(at["D1mw"])
            ll = $(at["ILmr"]) + $(at["DLmr"]) + $(at["DLmw"])
            printf "%d %d %d %d", ir / n, l1 / n, ll / n, (ir + 10 * l1 + 100 * ll) / n
            exit
        }'
}

POINTS=${COUNT_POINTS:-rest-list mcp-list rest-large rest-note mcp-note health}
declare -A IR
WHICH=(this)
[[ -n ${KUV_BASELINE:-} ]] && WHICH+=(base)
for which in "${WHICH[@]}"; do
    bin=$KUV
    [[ $which == base ]] && bin=$KUV_BASELINE
    cp -a "$WORK/data" "$WORK/$which"
    wrap=$WORK/callgrind-$which
    printf '#!/bin/sh\nexec valgrind -q --tool=callgrind --cache-sim=%s --callgrind-out-file=%s "%s" "$@"\n' \
        "${COUNT_CACHE:-no}" "$WORK/$which.cg" "$bin" >"$wrap"
    chmod +x "$wrap"
    start_server "$wrap" "$which" --public-url "$BASE"
    open_session "$SERVER_BASE"
    for point in $POINTS; do
        requests 3 "$SERVER_BASE" "$point"
        callgrind_control -z "$SERVER_PID" >/dev/null 2>&1
        requests "$REQUESTS" "$SERVER_BASE" "$point"
        callgrind_control --dump="$point" "$SERVER_PID" >/dev/null 2>&1
        IR[$which $point]=$(dumped "$WORK/$which.cg")
        if [[ -n ${COUNT_KEEP:-} ]]; then
            mkdir -p "$COUNT_KEEP"
            cp "$(ls -t "$WORK/$which.cg".* | head -1)" "$COUNT_KEEP/$which.$point.cg"
        fi
    done
    stop_process "$SERVER_PID"
done

# The kernel's side, natively: perf's software events and the system call tracepoint over the
# server's threads while the requests are made.
declare -A KERNEL
KERNEL_EVENTS=context-switches,raw_syscalls:sys_enter,page-faults
if [[ ${COUNT_KERNEL:-no} == yes ]]; then
    export -f requests tool_call
    export KUV_TOKEN KUV_LIST_BOARD KUV_LARGE_BOARD KUV_READ_NOTE WORK
    for which in "${WHICH[@]}"; do
        bin=$KUV
        [[ $which == base ]] && bin=$KUV_BASELINE
        rm -rf "$WORK/$which" && cp -a "$WORK/data" "$WORK/$which"
        start_server "$bin" "$which" --public-url "$BASE"
        open_session "$SERVER_BASE"
        for point in $POINTS; do
            requests 3 "$SERVER_BASE" "$point"
            perf stat -x, -o "$WORK/perf" -e "$KERNEL_EVENTS" -p "$SERVER_PID" -- bash -c \
                "$(declare -p MCP_HEADERS); requests $((10 * REQUESTS)) $SERVER_BASE $point"
            KERNEL[$which $point]=$(awk -F, -v n=$((10 * REQUESTS)) '
                $3 != "" && $1 !~ /^#/ { printf "%.2f ", ($1 == "<not counted>" ? 0 : $1) / n }' \
                "$WORK/perf")
        done
        stop_process "$SERVER_PID"
    done
fi

echo "Per request under callgrind, $REQUESTS requests per point on one connection," \
    "server $KUV${KUV_BASELINE:+, baseline $KUV_BASELINE}"
FIELDS=(Ir)
[[ ${COUNT_CACHE:-no} == yes ]] && FIELDS+=("L1 misses" "LL misses" "estimate")
printf '%-10s %-10s %14s' point figure this
[[ -n ${KUV_BASELINE:-} ]] && printf ' %14s %7s' base ratio
printf '\n'
[[ ${COUNT_KERNEL:-no} == yes ]] && FIELDS+=("switches" "syscalls" "faults")
for point in $POINTS; do
    read -ra this <<<"${IR[this $point]} ${KERNEL[this $point]:-}"
    [[ -n ${KUV_BASELINE:-} ]] && read -ra base <<<"${IR[base $point]} ${KERNEL[base $point]:-}"
    for i in "${!FIELDS[@]}"; do
        printf '%-10s %-10s %14s' "$point" "${FIELDS[$i]}" "${this[$i]}"
        [[ -n ${KUV_BASELINE:-} ]] &&
            printf ' %14s %7s' "${base[$i]}" "$(ratio_of "${this[$i]}" "${base[$i]}")"
        printf '\n'
    done
done
