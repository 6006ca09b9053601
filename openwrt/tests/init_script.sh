#!/bin/sh
# Checks an init script: shell syntax, and the procd service it defines for
# its default configuration file as installed (switched off: no instance),
# switched on (switched_on.sh), switched on with an outgoing_path in a
# directory of its own (the init script creates it), switched on with a
# section of bad values (reported, and the service starts all the same), and
# "switched on" with enabled 'Yes', which config_get_bool reads as off
# (reported, and no instance).
# VALIDATE-DATA is the platform's validate_data, which judges the values.
#   init_script.sh INIT-SCRIPT CONFIG-FILE PACKAGE EXPECTED-CALLS VALIDATE-DATA
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script=$1 config=$2 package=$3 expected=$4 validate_data=$5

sh -n "$script"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/installed" "$tmp/on" "$tmp/own_path" "$tmp/bad_values" "$tmp/enabled_yes"
cp "$config" "$tmp/installed/$package"
sh "$here/switched_on.sh" "$config" >"$tmp/on/$package"
sed "s|^\(\toption outgoing_path \).*|\1'/var/spool/alarm sms/out/cast'|" "$tmp/on/$package" \
    >"$tmp/own_path/$package"

# A section of the package's own types with values the validation refuses
# (iecwatch's with a t1 longer than the others': procd's term_timeout
# follows the longest).
case $package in
alarmcast) bad="config alarmcast 'bad'\n\toption sms_limit 'ten'\n\toption digest_parts '8'\n" ;;
sms) bad="config uplinker 'bad'\n\toption server 'router.lan'\n\toption port '70000'\n" ;;
iecwatch) bad="config station 'bad'\n\toption host '192.168.1.61'\n\toption port '70000'\n\toption t2 '300'\n\toption t1 '40'\n" ;;
regwatch) bad="config device 'bad'\n\toption transport 'udp'\n\toption host 'plc 1'\n\toption retries '2'\n" ;;
*) echo "init_script.sh: no bad section for the package $package" >&2; exit 2 ;;
esac
{ cat "$tmp/on/$package"; printf '\n%b' "$bad"; } >"$tmp/bad_values/$package"
sed "s/^\toption enabled '1'/\toption enabled 'Yes'/" "$tmp/on/$package" >"$tmp/enabled_yes/$package"

for case in installed on own_path bad_values enabled_yes; do
    echo "== $case"
    sh "$here/procd_shim.sh" "$script" "$tmp/$case" "$validate_data" 2>&1
done >"$tmp/actual"
if ! cmp -s "$expected" "$tmp/actual"; then
    echo "procd service of $script differs from $expected:" >&2
    diff -u "$expected" "$tmp/actual" >&2 || true
    exit 1
fi
echo "$script: procd service as expected"
