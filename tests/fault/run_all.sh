#!/usr/bin/env bash
# Runs the fault and load scenarios against a build folder's programs.
#   tests/fault/run_all.sh BUILD_DIR [short|long] [SCENARIO...]
# The long mode, without named scenarios, also runs the sustained IEC floods
# (sustained_flood.py: several minutes).
set -euo pipefail
here=$(dirname "$0")
python3 "$here/faults.py" "$@"
if [ "${2:-}" = long ] && [ $# -le 2 ]; then
    python3 "$here/sustained_flood.py" "$1"
fi
