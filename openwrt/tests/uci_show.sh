#!/bin/sh
# Loads a default configuration file through our libuci (the uci command
# line) and compares "uci show" of it with the expected text.
#   uci_show.sh CONFIG-FILE PACKAGE EXPECTED UCI-PROGRAM
# Target programs run through $TEST_EMULATOR (empty in a native build).
set -eu
config=$1 package=$2 expected=$3 uci=$4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/conf" "$tmp/delta"
cp "$config" "$tmp/conf/$package"

# A private delta directory keeps uncommitted changes of this machine out.
status=0
# shellcheck disable=SC2086 # TEST_EMULATOR is a list of words
${TEST_EMULATOR:-} "$uci" -c "$tmp/conf" -t "$tmp/delta" show "$package" >"$tmp/out" 2>"$tmp/err" ||
    status=$?
if [ $status -ne 0 ]; then
    echo "uci show $package of $config failed with status $status:" >&2
    cat "$tmp/err" >&2
    exit 1
fi
if ! cmp -s "$expected" "$tmp/out"; then
    echo "uci show $package differs from $expected:" >&2
    diff -u "$expected" "$tmp/out" >&2 || true
    exit 1
fi
echo "$config loads as $package"
