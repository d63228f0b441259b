#!/usr/bin/env bash
# The address limits' floods (floods.py), one server per case. Not part of CTest.
#
# Environment (all optional):
#   BUILD_DIR   build directory (default ./build)
#   KUV_SERVER  measure this kuv-server binary instead of the one built here
#   FLOOD_S     seconds of each registration flood (default 180): the window is shortened to
#               it and the counters shrunk in proportion (FLOOD_S=3600: the defaults, an hour)
#   PROCESSES   the flood's client processes (default 4)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build_targets kuv-server
HERE=$ROOT/bench/address
FLOOD_S=${FLOOD_S:-180}
PROCESSES=${PROCESSES:-4}
for which in client open; do
    counters=$((262144 * FLOOD_S / 3600))
    python3 "$HERE/floods.py" "$KUV" "$which" \
        "${which}_register_window_s=$FLOOD_S,${which}_register_counters=$counters" \
        "$FLOOD_S" "$PROCESSES"
done
python3 "$HERE/floods.py" "$KUV" victim "" 10000 20000
