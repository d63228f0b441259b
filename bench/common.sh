# Shared by the benchmark scripts (sourced): ports, readiness, building, starting and stopping.

# A loopback port nobody listens on (kuv-server needs the port before it starts).
free_port() {
    local port
    for _ in $(seq 100); do
        port=$((20000 + RANDOM % 40000))
        if [[ -z $(ss -Hltn "sport = :$port") ]]; then
            echo "$port"
            return
        fi
    done
    echo "run.sh: no free port found" >&2
    exit 1
}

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
    for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${STARTED[@]}"; do stop_process "$pid"; done
    rm -rf "$WORK"
}
trap stop_started EXIT

# Starts `BIN serve` on a free loopback port with the data folder $WORK/NAME (log $WORK/NAME.log)
# and waits for /health; sets SERVER_PID and SERVER_BASE (http://127.0.0.1:PORT).
start_server() {
    local bin=$1 name=$2 port
    mkdir -p "$WORK/$name"
    port=$(free_port)
    XDG_DATA_HOME=$WORK/$name HOME=$WORK "$bin" serve --bind "127.0.0.1:$port" \
        >"$WORK/$name.log" 2>&1 &
    SERVER_PID=$!
    STARTED+=("$SERVER_PID")
    SERVER_BASE=http://127.0.0.1:$port
    wait_ready "$SERVER_BASE/health" "$SERVER_PID" "$WORK/$name.log"
}
