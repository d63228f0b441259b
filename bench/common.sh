# Shared by the benchmark scripts (sourced first, before anything else): the repository root (the
# scripts run there), settings, ports, readiness, building, starting and stopping, and wrk runs.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

# The settings of the measuring scripts, from the environment (each script's head lists them). A
# script with another default number of connections sets CONNECTIONS before sourcing this file.
DURATION=${BENCH_DURATION:-5}
WARMUP=${BENCH_WARMUP:-1}
CONNECTIONS=${CONNECTIONS:-${BENCH_CONNECTIONS:-"1 16"}}
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
# The kuv-server binary measured: KUV_SERVER, else the one in BUILD_DIR.
KUV=${KUV_SERVER:-$BUILD_DIR/server/kuv-server/kuv-server}
CORES=$(nproc)

# Ports and whether a server is ours: kuv_free_port, kuv_serve_own.
# shellcheck source=../scripts/lib/own_server.sh
. "$ROOT/scripts/lib/own_server.sh"

# Waits up to 30 s for GET /health to answer; fails if the server process ends first.
wait_ready() {
    local url=$1 pid=$2 log=$3
    for _ in $(seq 300); do
        if curl -sf -o /dev/null --max-time 1 "$url"; then return; fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "run.sh: server for $url exited:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "run.sh: $url did not answer within 30 s" >&2
    exit 1
}

# Builds the given targets into BUILD_DIR with the configuration of scripts/build (the "dev"
# preset).
build_targets() {
    cmake --preset dev -B "$BUILD_DIR" >/dev/null
    cmake --build "$BUILD_DIR" --target "$@" >/dev/null
}

# The processes a script started (`STARTED+=("$pid")`), and the folder it works in. The EXIT trap
# `stop_started` ends them (a process that ignores SIGTERM for 5 s is killed) and removes WORK.
WORK=$(mktemp -d)
STARTED=()
stop_process() {
    local pid=$1
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
stop_started() {
    local pid
    # KUV_PID too: a server still starting when the script ends.
    STARTED+=(${KUV_PID:-})
    for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${STARTED[@]}"; do stop_process "$pid"; done
    rm -rf "$WORK"
}
trap stop_started EXIT

# Starts `BIN serve [OPTIONS...]` on a free loopback port with the data folder $WORK/NAME (log
# $WORK/NAME.log) and waits until its own process listens there and answers /health; sets
# SERVER_PID and SERVER_BASE (http://127.0.0.1:PORT). A port another process took first (whose
# answers would be measured in its place) is given up for another.
start_server() {
    local bin=$1 name=$2 started=0
    shift 2
    mkdir -p "$WORK/$name"
    XDG_DATA_HOME=$WORK/$name HOME=$WORK kuv_serve_own "$WORK/$name.log" "$bin" "$@" || started=$?
    SERVER_PID=$KUV_PID
    SERVER_BASE=http://127.0.0.1:$KUV_PORT
    STARTED+=("$SERVER_PID")
    if ((started != 0)); then
        echo "run.sh: the server for $SERVER_BASE did not listen on a port of its own:" >&2
        cat "$WORK/$name.log" >&2
        exit 1
    fi
    wait_ready "$SERVER_BASE/health" "$SERVER_PID" "$WORK/$name.log"
}

# Runs the command and exports each "NAME=value" line it prints (the callers' ids and tokens).
export_printed() {
    local name value
    while IFS='=' read -r name value; do
        export "$name=$value"
    done < <("$@")
}

# Asks with curl (the arguments after the first three) as the bearer of TOKEN, the answer's body
# in OUT; ends the script unless the status is WANT: `check_answer WANT OUT TOKEN CURL-ARGS...`.
check_answer() {
    local want=$1 out=$2 token=$3 got
    shift 3
    got=$(curl -s -o "$out" -w '%{http_code}' -H "Authorization: Bearer $token" "$@")
    if [[ $got != "$want" ]]; then
        echo "run.sh: $* answered $got, not $want:" >&2
        head -c 500 "$out" >&2
        exit 1
    fi
}

# A figure of /proc/PID/status in kB: `rss_kb PID VmRSS` (resident now), `rss_kb PID VmHWM` (the
# peak since `echo 5 >/proc/PID/clear_refs`).
rss_kb() { awk -v f="$2" '$1 == f ":" {print $2}' "/proc/$1/status"; }

# wrk's latency in milliseconds ("812.00us", "1.20ms", "2.00s").
to_ms() {
    awk -v v="$1" 'BEGIN {
        n = v + 0
        if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n *= 1; else if (v ~ /m$/) n *= 60000;
        else if (v ~ /s$/) n *= 1000;
        printf "%.3f", n }'
}

# a / b with two decimals, 0 when b is 0.
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# The CPU time process PID has used, its threads' included, in clock ticks (user and system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
CLOCK_TICKS=$(getconf CLK_TCK)

# Runs wrk with `conns` connections (threads: min(conns, CORES)) and the Lua script on `url` (plain
# GETs when the script is ""), for WARMUP seconds unmeasured, then DURATION seconds measured; sets
# RPS, P50 and P99 (ms), NON_2XX (the answers not 2xx, empty for none), and, when CPU_PID names
# the server's process, CPU_MS: the CPU time it used per request of the measured seconds. The
# script sees KUV_RUN, a number new for each wrk run. Writes wait on SQLite's write lock, so their
# tail is long: the timeout is WRK_TIMEOUT, 10 s unless a script sets it, lest it hide it.
RUN_SEQ=0
WRK_TIMEOUT=${WRK_TIMEOUT:-10s}
measure() {
    local conns=$1 script=$2 url=$3 threads out lua=() ticks=0
    threads=$((conns < CORES ? conns : CORES))
    [[ -n $script ]] && lua=(-s "$script")
    if ((WARMUP > 0)); then
        RUN_SEQ=$((RUN_SEQ + 1))
        KUV_RUN=$RUN_SEQ timeout $((WARMUP + 20)) wrk -t"$threads" -c"$conns" -d"${WARMUP}s" \
            --timeout "$WRK_TIMEOUT" "${lua[@]}" "$url" >/dev/null
    fi
    RUN_SEQ=$((RUN_SEQ + 1))
    [[ -n ${CPU_PID:-} ]] && ticks=$(cpu_ticks "$CPU_PID")
    out=$(KUV_RUN=$RUN_SEQ timeout $((DURATION + 20)) wrk -t"$threads" -c"$conns" \
        -d"${DURATION}s" --timeout "$WRK_TIMEOUT" --latency "${lua[@]}" "$url")
    if [[ -n ${CPU_PID:-} ]]; then
        CPU_MS=$(awk -v t=$(($(cpu_ticks "$CPU_PID") - ticks)) -v hz="$CLOCK_TICKS" \
            -v n="$(awk '/requests in/ {print $1}' <<<"$out")" \
            'BEGIN { printf "%.3f", (n > 0 ? t * 1000 / hz / n : 0) }')
    fi
    RPS=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    P50=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
    P99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
    NON_2XX=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
    if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
        echo "run.sh: errors against $url at $conns connections:" >&2
        grep -E 'Non-2xx|Socket errors' <<<"$out" >&2
    fi
}

# The median of the numbers given (the mean of the middle two of an even count).
median() { tr ' ' '\n' <<<"$*" | grep . | sort -g | awk '{ v[NR] = $1 } END {
    printf "%g", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# "min–max" of the numbers given.
spread() { tr ' ' '\n' <<<"$*" | grep . | sort -g | awk 'NR == 1 { low = $1 } END { printf "%s–%s", low, $1 }'; }
# The ratios of two lists of numbers, pair by pair: `ratios "a1 a2" "b1 b2"` gives "a1/b1 a2/b2".
ratios() {
    local -a a b
    read -ra a <<<"$1"
    read -ra b <<<"$2"
    for i in "${!a[@]}"; do printf '%s ' "$(ratio_of "${a[$i]}" "${b[$i]}")"; done
}
