#!/usr/bin/env bash
# Prints the benchmark table (doc/fire.md):
#   bench/table/bench_table.sh BUILD_DIR [--quick] [--no-footprint]
set -euo pipefail
exec python3 "$(dirname "$0")/bench_table.py" "$@"
