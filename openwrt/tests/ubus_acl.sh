#!/bin/sh
# The packages' ubus ACL files (files/DAEMON.acl.json, installed as
# /usr/share/acl.d/DAEMON.json) held against the platform's ubusd, which
# enforces them for every caller that is not root: each daemon, run as its
# own system user, registers its objects; each user may call exactly the
# methods its file names and is refused the rest; test_alert is root's only;
# a daemon run as another daemon's user cannot register its objects.
#   ubus_acl.sh FILES-DIR UBUSD UBUS ALARMCAST REGWATCH WIREPOST IECWATCH
# The users exist only in a mount namespace of the test (its own passwd and
# group files over /etc/passwd and /etc/group), which also has no network,
# so nothing of the machine changes: it needs root (else "skipped").
set -eu

if [ "${UBUS_ACL_NAMESPACE:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ] || ! unshare -m -n true 2>/dev/null; then
        echo "not root or no mount namespace (unshare -m -n): not run" >&2
        exit 77
    fi
    export UBUS_ACL_NAMESPACE=1
    exec unshare -m -n sh "$0" "$@"
fi

files=$1 ubusd=$2 ubus=$3 alarmcast=$4 regwatch=$5 wirepost=$6 iecwatch=$7
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The daemons' users as the packages create them (USERID): alarmcast in the
# group sms (the spool's), regwatch in dialout (the serial ports), the
# others in a group of their own.
cp /etc/passwd "$tmp/passwd"
grep -v -e '^sms:' -e '^dialout:' /etc/group >"$tmp/group"
echo "sms:x:61010:" >>"$tmp/group"
echo "dialout:x:20:" >>"$tmp/group"
uid=61001
for user in alarmcast:61010 regwatch:20 wirepost:61003 iecwatch:61004; do
    gid=${user#*:}
    user=${user%:*}
    echo "$user:x:$uid:$gid:$user:/var/empty:/bin/false" >>"$tmp/passwd"
    [ "$gid" != "$uid" ] || echo "$user:x:$gid:" >>"$tmp/group"
    uid=$((uid + 1))
done
mount --bind "$tmp/passwd" /etc/passwd
mount --bind "$tmp/group" /etc/group

# The ACL directory as the router has it: root's files, not writable by others.
mkdir "$tmp/acl"
for daemon in alarmcast regwatch wirepost iecwatch; do
    install -m 0644 "$files/$daemon.acl.json" "$tmp/acl/$daemon.json"
done

socket=$tmp/ubus.sock
"$ubusd" -A "$tmp/acl" -s "$socket" >"$tmp/ubusd.log" 2>&1 &
pids="$pids $!"
i=0
until [ -S "$socket" ]; do
    [ $i -lt 100 ] || fail "ubusd did not start: $(cat "$tmp/ubusd.log")"
    sleep 0.1; i=$((i + 1))
done

# The default configuration files, readable by every user.
mkdir "$tmp/conf"
for package in alarmcast regwatch sms iecwatch; do
    sh "$here/switched_on.sh" "$files/$package.config" >"$tmp/conf/$package"
done
chmod -R a+rX "$tmp/conf"
printf "\nconfig regwatch 'test'\n\toption state_file '%s'\n" "$tmp/notified" >>"$tmp/conf/regwatch"
# alarmcast's test alerts go to a spool of the test.
mkdir -m 0777 "$tmp/spool"
sed -i "s|^\(\toption outgoing_path \).*|\1'$tmp/spool/send_sms'|" "$tmp/conf/alarmcast"

as() { # USER COMMAND...: COMMAND as USER with its group
    user=$1
    shift
    if [ "$user" = root ]; then
        "$@"
    else
        setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups "$@"
    fi
}

has_object() { "$ubus" -s "$socket" list "$1" >/dev/null 2>&1; }

wait_object() { # OBJECT: waits up to 10 s
    i=0
    while ! has_object "$1"; do
        [ $i -lt 100 ] || return 1
        sleep 0.1; i=$((i + 1))
    done
}

# A daemon run as another daemon's user is refused its objects.
UBUS_SOCKET=$socket as alarmcast "$wirepost" -p "$tmp/conf" >"$tmp/wrong_user.out" 2>&1 &
wrong=$!
sleep 2
kill -TERM "$wrong" 2>/dev/null || true
wait "$wrong" 2>/dev/null || true
! has_object wirepost-obj || fail "wirepost run as alarmcast registered wirepost-obj"
echo "wirepost run as the user alarmcast: wirepost-obj refused"

# Each daemon as its own user registers its objects.
for entry in "regwatch:$regwatch:modbus_data regwatch" "wirepost:$wirepost:wirepost-obj wirepost" \
    "iecwatch:$iecwatch:iecwatch" "alarmcast:$alarmcast:alarmcast"; do
    user=${entry%%:*}
    rest=${entry#*:}
    program=${rest%%:*}
    objects=${rest#*:}
    UBUS_SOCKET=$socket as "$user" "$program" -p "$tmp/conf" >"$tmp/$user.out" 2>&1 &
    pids="$pids $!"
    for object in $objects; do
        wait_object "$object" ||
            fail "$user registers no $object as its own user: $(cat "$tmp/$user.out")"
    done
    echo "$user, as its own user, registers $objects"
done

# Calls: USER OBJECT METHOD ARGUMENTS allowed|refused. ubusd refuses a call
# with "Permission denied", and hides an object of which the caller may call
# no method at all ("Not found"; root's calls show that every object is there).
status=0
while read -r user object method arguments verdict; do
    code=0
    as "$user" "$ubus" -s "$socket" -t 5 call "$object" "$method" "$arguments" >"$tmp/call.out" 2>&1 ||
        code=$?
    if grep -q '^Command failed: .*(\(Permission denied\|Not found\))$' "$tmp/call.out"; then
        got=refused
    else
        got=allowed
    fi
    if [ "$got" != "$verdict" ]; then
        echo "FAIL: $user calling $object $method: $got (status $code), the ACL files say $verdict: $(cat "$tmp/call.out")" >&2
        status=1
    else
        echo "$user calling $object $method: $got"
    fi
done <<'CALLS'
alarmcast modbus_data modbus_notification {} allowed
alarmcast modbus_data status {} refused
alarmcast regwatch status {} refused
alarmcast wirepost-obj wirepost_method {"msg":"acl"} refused
alarmcast alarmcast test_alert {"rule":"breaker_q1","value":1} refused
alarmcast alarmcast status {} refused
regwatch alarmcast test_alert {"rule":"breaker_q1","value":1} refused
regwatch alarmcast config {} refused
wirepost modbus_data modbus_notification {} refused
iecwatch modbus_data modbus_notification {} refused
iecwatch wirepost-obj wirepost_method {"msg":"acl"} refused
root alarmcast test_alert {"rule":"breaker_q1","value":1} allowed
root alarmcast status {} allowed
root wirepost-obj wirepost_method {"msg":"acl"} allowed
CALLS
exit $status
