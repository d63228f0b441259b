# Shared by the benchmark scripts (sourced): a free loopback port and a readiness wait.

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
