#!/bin/sh
# The uci-defaults step of the wirepost package (files/wirepost.defaults) on
# the /etc/config/sms files a router may keep over an upgrade, run with the
# platform's uci tool: an old file that names a server gets service
# 'wirepost' switched on, and the init script then starts wirepost; an old
# file without a server gets it switched off; a file that has the section
# and a router without the file are left alone. A second run changes nothing.
#   wirepost_migration.sh DEFAULTS-SCRIPT INIT-SCRIPT UCI VALIDATE-DATA
set -eu
defaults=$1 init=$2 uci=$(cd "$(dirname "$3")" && pwd)/${3##*/} validate_data=$4
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The step calls uci as the router has it, on /etc/config: here a uci on the
# PATH that is the platform's, on the case's folder.
mkdir "$tmp/bin"
cat >"$tmp/bin/uci" <<WRAPPER
#!/bin/sh
exec "$uci" -c "\$CASE_DIR" -t "\$CASE_DIR/.delta" "\$@"
WRAPPER
chmod +x "$tmp/bin/uci"

old_forwarder="config uplinker 'uplink'
	option server '192.168.1.10'
	option port '5000'"
# shellcheck disable=SC2034 # read through eval below
old_unset="# the forwarder's server goes here"
# shellcheck disable=SC2034
current="config service 'wirepost'
	option enabled '0'

$old_forwarder"

status=0
number=0
# CASE|FILE ('-': none)|sms.wirepost.enabled afterwards ('-': no file)|instance
while IFS='|' read -r case content expected instance; do
    number=$((number + 1))
    dir=$tmp/case$number
    mkdir -p "$dir/.delta"
    [ "$content" = - ] || eval "printf '%s\\n' \"\$$content\"" >"$dir/sms"
    # The step runs as uci-defaults runs it, and once more (a reinstall).
    for run in 1 2; do
        CASE_DIR=$dir PATH="$tmp/bin:$PATH" sh "$defaults" ||
            { echo "FAIL: $case: the step ends with an error (run $run)" >&2; status=1; }
        [ ! -f "$dir/sms" ] || cp "$dir/sms" "$dir/sms.$run"
    done
    if [ "$content" = - ]; then
        got=-
        [ ! -e "$dir/sms" ] || { echo "FAIL: $case: the step made /etc/config/sms" >&2; status=1; }
    else
        got=$(CASE_DIR=$dir PATH="$tmp/bin:$PATH" uci -q get sms.wirepost.enabled || echo unset)
        cmp -s "$dir/sms.1" "$dir/sms.2" || { echo "FAIL: $case: a second run changed the file" >&2; status=1; }
        if [ "$content" != old_unset ] &&
            ! CASE_DIR=$dir PATH="$tmp/bin:$PATH" uci -q get sms.uplink.server >/dev/null; then
            echo "FAIL: $case: the server is gone" >&2
            status=1
        fi
    fi
    started=no
    if [ "$content" != - ] &&
        sh "$here/procd_shim.sh" "$init" "$dir" "$validate_data" 2>&1 | grep -qx open_instance; then
        started=yes
    fi
    if [ "$got" != "$expected" ] || [ "$started" != "$instance" ]; then
        echo "FAIL: $case: enabled '$got', wirepost started: $started; expected '$expected', $instance" >&2
        status=1
    else
        echo "$case: enabled '$got', wirepost started: $started"
    fi
done <<'CASES'
old file with a server|old_forwarder|1|yes
old file without a server|old_unset|0|no
current file switched off|current|0|no
no file|-|-|no
CASES
exit $status
