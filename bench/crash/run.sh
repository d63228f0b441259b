#!/usr/bin/env bash
# Crash cycles: kuv-server under a write load of note creations and blob uploads is killed with
# SIGKILL at random moments and restarted; after each kill the database must pass
# "PRAGMA integrity_check", every acknowledged write must be there byte for byte, and no
# temporary blob file may be left once the server is up again. Not part of CTest.
#
# Environment (all optional):
#   CRASH_CYCLES   number of kill and restart cycles (default 50)
#   CRASH_WRITERS  concurrent writers (default 4)
#   CRASH_SEED     seed of the random kill moments and writes (default: the time)
#   BUILD_DIR      build directory (default ./build)
set -euo pipefail
source "$(dirname "$0")/../common.sh"

build_targets kuv-server bench_crash_caller

# WORK comes from common.sh and goes with the script.
mkdir -p "$WORK/data"

python3 "$ROOT/bench/crash/cycles.py" --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" \
    --cycles "${CRASH_CYCLES:-50}" --writers "${CRASH_WRITERS:-4}" ${CRASH_SEED:+--seed "$CRASH_SEED"}
