#!/usr/bin/env bash
# Runs the fault and load scenarios against a build folder's programs.
#   tests/fault/run_all.sh BUILD_DIR [short|long] [SCENARIO...]
set -euo pipefail
exec python3 "$(dirname "$0")/faults.py" "$@"
