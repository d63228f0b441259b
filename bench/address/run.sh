#!/usr/bin/env bash
# The address limits' floods at full size (floods.py), one server per case. Not part of CTest.
#
# Environment (all optional):
#   BUILD_DIR   build directory (default ./build)
#   KUV_SERVER  measure this kuv-server binary instead of the one built here
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build_targets kuv-server
HERE=$ROOT/bench/address
python3 "$HERE/floods.py" "$KUV" client "" 4096
python3 "$HERE/floods.py" "$KUV" open "" 16384
python3 "$HERE/floods.py" "$KUV" victim "" 10000 20000
