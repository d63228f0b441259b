#!/usr/bin/env bash
# Answers larger than a caller's share of the answer memory, asked for as users ask for them,
# against the real kuv-server (large_answers.py): long block and version lists, large MCP lists,
# many of them at once, slow readers of each, a slow reader of the export, an export beside
# deletions, a list beside a board's deletion, MCP lists of a few large records, a device deleted
# while it reads, every other list by its hash and JSON-RPC batches of large MCP lists. Prints one
# line per case (f, k, l, m and n one per answer). Not part of CTest.
#
# Arguments go to large_answers.py: --cases a,b,...,n (f-<answer>[-h1|-h2] for one of f's),
# --scale, --hold, --export-blob, --export-rate, --export-notes, --export-rounds, --delete-notes,
# --rounds, --deleted-blocks, --delete-after.
# Environment (all optional):
#   BUILD_DIR    build directory (default ./build)
#   KUV_SERVER   measure this kuv-server binary instead of the one built here
set -euo pipefail
source "$(dirname "$0")/../common.sh"

if [[ -n ${KUV_SERVER:-} ]]; then build_targets bench_crash_caller; else
    build_targets kuv-server bench_crash_caller; fi
ulimit -n "$(ulimit -Hn)"
python3 "$ROOT/bench/answers/large_answers.py" --server "$KUV" \
    --caller "$BUILD_DIR/bench/crash/bench_crash_caller" --work "$WORK" --port "$(kuv_free_port)" "$@"
