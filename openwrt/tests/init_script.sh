#!/bin/sh
# Checks an init script: shell syntax, and the procd service it defines.
#   init_script.sh INIT-SCRIPT EXPECTED-CALLS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script=$1
expected=$2

sh -n "$script"
actual=$(sh "$here/procd_shim.sh" "$script")
if [ "$actual" != "$(cat "$expected")" ]; then
    echo "procd service of $script differs from $expected:" >&2
    printf '%s\n' "$actual" | diff -u "$expected" - >&2 || true
    exit 1
fi
echo "$script: procd service as expected"
