#!/bin/sh
# Starts a daemon on a default configuration file as an operator switches it
# on (switched_on.sh: enabled, the example sections taken in), next to a
# private ubusd, and checks that its start-up listing of the configuration is
# the expected text.
#   daemon_listing.sh CONFIG-FILE PACKAGE EXPECTED UBUSD DAEMON
# Target programs run through $TEST_EMULATOR (empty in a native build).
#
# The examples name addresses on a LAN (wirepost connects to its server at
# once): the test runs in a network namespace of its own, with no
# interface but a loopback that is down, so nothing leaves the machine.
set -eu
config=$1 package=$2 expected=$3 ubusd=$4 daemon=$5

if [ "${DAEMON_LISTING_NETNS:-}" != 1 ]; then
    export DAEMON_LISTING_NETNS=1
    for flags in -n -rn; do
        if unshare "$flags" true 2>/dev/null; then
            exec unshare "$flags" sh "$0" "$@"
        fi
    done
    echo "no network namespace available (unshare -n): not run" >&2
    exit 77
fi

tmp=$(mktemp -d)
ubusd_pid="" daemon_pid=""
stop() { # PID: SIGTERM, then SIGKILL after 10 s
    [ -n "$1" ] || return 0
    kill -TERM "$1" 2>/dev/null || return 0
    i=0
    while kill -0 "$1" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() { stop "$daemon_pid"; stop "$ubusd_pid"; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir "$tmp/conf"
sh "$(dirname "$0")/switched_on.sh" "$config" >"$tmp/conf/$package"
# regwatch keeps its notified states in the test's folder, not in /var/run.
if [ "$package" = regwatch ]; then
    printf "\nconfig regwatch 'test'\n\toption state_file '%s'\n" "$tmp/notified" >>"$tmp/conf/$package"
fi
export UBUS_SOCKET="$tmp/ubus.sock"

# shellcheck disable=SC2086 # TEST_EMULATOR is a list of words
${TEST_EMULATOR:-} "$ubusd" -s "$UBUS_SOCKET" >"$tmp/ubusd.log" 2>&1 &
ubusd_pid=$!
i=0
until [ -S "$UBUS_SOCKET" ]; do
    [ $i -lt 200 ] || { echo "ubusd did not start" >&2; cat "$tmp/ubusd.log" >&2; exit 1; }
    sleep 0.1; i=$((i + 1))
done

# shellcheck disable=SC2086
${TEST_EMULATOR:-} "$daemon" -p "$tmp/conf" >"$tmp/out" 2>"$tmp/err" &
daemon_pid=$!

want=$(cat "$expected"; echo .)
want=${want%.}
has_listing() {
    got=$(cat "$tmp/out"; echo .)
    case "${got%.}" in *"$want"*) return 0 ;; esac
    return 1
}
# Wait for the listing (a daemon that writes its output line by line shows it
# at once) or the end of the daemon; then end it as procd does, with SIGTERM.
i=0
while ! has_listing && kill -0 "$daemon_pid" 2>/dev/null && [ $i -lt 200 ]; do
    sleep 0.1; i=$((i + 1))
done
stop "$daemon_pid"
daemon_pid=""

if ! has_listing; then
    echo "$(basename "$daemon") -p on the default $package file: listing not found" >&2
    echo "--- expected (within standard output)" >&2
    cat "$expected" >&2
    echo "--- standard output" >&2
    cat "$tmp/out" >&2
    echo "--- standard error" >&2
    cat "$tmp/err" >&2
    exit 1
fi
echo "$(basename "$daemon") lists the default $package file as expected"
