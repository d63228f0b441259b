# shellcheck shell=bash
# Sourced by every shell helper that starts a kuv-server for a test or a benchmark
# (tests/oauth/start_server.sh, tests/readme/run_walk_through.sh, bench/common.sh). A port picked
# free is free only while it is picked: another test's server may bind it first, and that server
# answers "/health" as ours would (with other keys and another database) while ours ends with
# "Address already in use". So a helper speaks to a server only once the server's own process
# holds the socket that listens on its port, and starts it again on another port when another
# process has it, as the C++ fixture (server/kuv-server/tests/e2e/live_server.cpp) does.

# A loopback port no socket uses, below the range the system hands out to client sockets, which
# the thousands of connections of a load tool take from.
kuv_free_port() {
  local port low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  ((low > 11000)) || low=61000
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % (low - 10000)))
    # The rows of every socket of either family, in any state: "sl local_address:PORT ...".
    if ! awk -v want="$(printf ':%04X' "$port")" \
      'FNR > 1 && substr($2, length($2) - 4) == want { found = 1 } END { exit !found }' \
      /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free loopback port found" >&2
  return 1
}

# The port the start ATTEMPT (1, 2, ...) tries: KUV_FIRST_PORT for the first when it is set (the
# check of these helpers, tests/own-server, names one that another process holds), else a free one.
kuv_port_for() {
  if [[ $1 == 1 && -n ${KUV_FIRST_PORT:-} ]]; then
    echo "$KUV_FIRST_PORT"
  else
    kuv_free_port
  fi
}

# Whether process PID holds the socket that listens on 127.0.0.1:PORT: one of its descriptors is
# the socket of that LISTEN row (state 0A) of its network namespace's table, whose addresses are
# in hex as the (little-endian) host stores them.
kuv_listens() {
  local pid=$1 port=$2 inodes
  inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l ' 2>/dev/null) || return 1
  [[ -n $inodes ]] || return 1
  awk -v want="$(printf '0100007F:%04X' "$port")" -v inodes=" $inodes" \
    'FNR > 1 && $2 == want && $4 == "0A" && index(inodes, " socket:[" $10 "] ") { found = 1 }
     END { exit !found }' "/proc/$pid/net/tcp" 2>/dev/null
}

# Waits until process PID holds the socket that listens on 127.0.0.1:PORT; fails when the process
# ends first or SECONDS (60: one start alone can take that long on a loaded machine) pass.
kuv_await_listening() {
  local pid=$1 port=$2 tenths=$((${3:-60} * 10)) i
  for ((i = 0; i < tenths; i++)); do
    kuv_listens "$pid" "$port" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts `BIN serve --bind 127.0.0.1:PORT [SERVE OPTIONS...]` in the background in the caller's
# environment, its output in LOG, and returns once the server's own process listens on PORT; when
# another process held the port first, starts it again on another, up to five ports. Sets
# KUV_PORT and KUV_PID; fails, LOG saying why, when the server ends otherwise or does not listen
# within a minute (then still running: the caller stops KUV_PID as it stops its server).
kuv_serve_own() {
  local log=$1 bin=$2 attempt
  shift 2
  for attempt in 1 2 3 4 5; do
    KUV_PORT=$(kuv_port_for "$attempt") || return 1
    "$bin" serve --bind "127.0.0.1:$KUV_PORT" "$@" >"$log" 2>&1 &
    KUV_PID=$!
    if kuv_await_listening "$KUV_PID" "$KUV_PORT"; then return 0; fi
    if kill -0 "$KUV_PID" 2>/dev/null; then return 1; fi
    wait "$KUV_PID" 2>/dev/null || true
    grep -q 'Address already in use' "$log" || return 1
  done
  return 1
}
