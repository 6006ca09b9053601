#!/bin/sh
# Checks an init script: shell syntax, and the procd service it defines for
# its default configuration file as installed (switched off: no instance),
# switched on (switched_on.sh), and switched on with an outgoing_path in a
# directory of its own (the init script creates it).
#   init_script.sh INIT-SCRIPT CONFIG-FILE PACKAGE EXPECTED-CALLS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script=$1 config=$2 package=$3 expected=$4

sh -n "$script"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/installed" "$tmp/on" "$tmp/own_path"
cp "$config" "$tmp/installed/$package"
sh "$here/switched_on.sh" "$config" >"$tmp/on/$package"
sed "s|^\(\toption outgoing_path \).*|\1'/var/spool/alarm sms/out/cast'|" "$tmp/on/$package" \
    >"$tmp/own_path/$package"

for case in installed on own_path; do
    echo "== $case"
    sh "$here/procd_shim.sh" "$script" "$tmp/$case" 2>&1
done >"$tmp/actual"
if ! cmp -s "$expected" "$tmp/actual"; then
    echo "procd service of $script differs from $expected:" >&2
    diff -u "$expected" "$tmp/actual" >&2 || true
    exit 1
fi
echo "$script: procd service as expected"
