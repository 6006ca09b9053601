#!/usr/bin/env bash
# Demo of alarmcast: starts our ubusd on a private socket, a simulated PLC
# (tools/plc_sim, pymodbus) watched by regwatch, which serves modbus_data, an
# IEC 60870-5-104 outstation (tools/iec_sim) watched by iecwatch, which
# publishes its data, and alarmcast with the sample configuration, its spool
# in a temporary folder. A register of the PLC crosses its threshold and the
# station sends two spontaneous changes; the demo shows the SMS files
# alarmcast writes and, with Debian's mosquitto installed, the same alerts
# arriving at a local MQTT broker's subscriber; then it stops everything it
# started.
#   tools/demo.sh BUILD-DIR
set -euo pipefail

build=${1:?usage: tools/demo.sh BUILD-DIR}
build=$(cd "$build" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
examples=$top/alarmcast/examples

program() { # NAME: the built program of that name
    local path
    path=$(find "$build" -type f -name "$1" -perm -u+x -print -quit)
    [ -n "$path" ] || { echo "demo: $1 not found in $build (build it first)" >&2; exit 1; }
    echo "$path"
}
ubusd=$(program ubusd)
alarmcast=$(program alarmcast)
regwatch=$(program regwatch)
plc_sim=$top/tools/plc_sim/plc_sim.py
iec_publisher=$(program iec_publisher)
iecwatch=$(program iecwatch)
ubus_cli=$(program ubus)
iec_sim=$top/tools/iec_sim/iec_sim.py

tmp=$(mktemp -d)
pids=()
stop_all() {
    local pid
    # alarmcast first (SIGTERM ends its event loop), the peers after it.
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
trap 'stop_all; rm -rf "$tmp"' EXIT

wait_for() { # SECONDS COMMAND...: poll every 0.1 s until COMMAND succeeds
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}
spool_count() { find "$tmp/spool" -name 'send_sms*' | wc -l; }
# Files of one path: those whose text has `pattern` (grep -E).
path_count() { grep -lE "$1" "$tmp"/spool/send_sms* 2>/dev/null | wc -l; }
has_files() { [ "$(spool_count)" -ge "$1" ]; }

mkdir "$tmp/conf" "$tmp/spool"
sed "s|/var/spool/sms/outgoing/send_sms|$tmp/spool/send_sms|" "$examples/config/alarmcast" \
    >"$tmp/conf/alarmcast"
# Both paths write into the temporary spool; ubus and ZeroMQ are private.
export UBUS_SOCKET=$tmp/ubus.sock
export ALARMCAST_SPOOL_PREFIX=$tmp/spool/send_sms

echo "==> ubusd on $UBUS_SOCKET"
"$ubusd" -s "$UBUS_SOCKET" >"$tmp/ubusd.log" 2>&1 &
pids=($! "${pids[@]}")
wait_for 10 test -S "$UBUS_SOCKET"

echo "==> simulated PLC (Modbus TCP) and regwatch watching its holding register 10"
mkfifo "$tmp/plc.control"
"$plc_sim" --tcp 0 --control "$tmp/plc.control" >"$tmp/plc.log" 2>&1 &
pids=($! "${pids[@]}")
wait_for 30 grep -q '^listening tcp ' "$tmp/plc.log"
plc_port=$(sed -n 's/^listening tcp //p' "$tmp/plc.log")
cat >"$tmp/conf/regwatch" <<EOF
config regwatch 'regwatch'
	option state_file '$tmp/notified'

config device 'plc'
	option name 'PLC-1'
	option host '127.0.0.1'
	option port '$plc_port'
	option poll_interval '200'

config alarm 'temperature'
	option device 'PLC-1'
	option register_type 'holding'
	option address '10'
	option condition 'above'
	option threshold '80'
	option hysteresis '5'
	option register_name 'Temperature'
	option notification_recipient '+111,+222'
	option text_raised 'High'
	option text_cleared 'Normal'
EOF
"$regwatch" -p "$tmp/conf" >"$tmp/regwatch.log" 2>&1 &
pids=($! "${pids[@]}")
wait_for 10 grep -q '^polling ' "$tmp/regwatch.log"

echo "==> IEC 104 outstation (tools/iec_sim) with a breaker (single point 100) and an isolator (double point 101)"
mkfifo "$tmp/iec.control"
python3 "$iec_sim" --port 0 --control "$tmp/iec.control" >"$tmp/iec_sim.log" 2>&1 &
pids=($! "${pids[@]}")
wait_for 30 grep -q '^listening tcp ' "$tmp/iec_sim.log"
iec_port=$(sed -n 's/^listening tcp //p' "$tmp/iec_sim.log")
# The control FIFO stays open for writing, so the simulator reads every
# command as it comes.
exec {iec_control}>"$tmp/iec.control"
echo "point M_SP_NA_1 100=0" >&"$iec_control"
echo "point M_DP_NA_1 101=1 102=1" >&"$iec_control"

# iecwatch publishes on a private ZeroMQ endpoint, which alarmcast reads.
ALARMCAST_ZMQ_ENDPOINT=ipc://$tmp/iec.pub
export ALARMCAST_ZMQ_ENDPOINT

# The fleet side: a broker on a free loopback port with a private
# configuration, a subscriber to everything this router publishes, and the
# router's mqtt section pointing at the broker.
mqtt_demo=false
if command -v mosquitto_sub >/dev/null && [ -x "${MOSQUITTO:-/usr/sbin/mosquitto}" ]; then
    mqtt_demo=true
    mqtt_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" \
        >"$tmp/mosquitto.conf"
    echo "==> MQTT broker (mosquitto) on 127.0.0.1:$mqtt_port and a subscriber to alarmcast/#"
    "${MOSQUITTO:-/usr/sbin/mosquitto}" -c "$tmp/mosquitto.conf" >"$tmp/mosquitto.log" 2>&1 &
    pids=($! "${pids[@]}")
    wait_for 10 grep -q ' running' "$tmp/mosquitto.log"
    mosquitto_sub -p "$mqtt_port" -q 1 -v -t 'alarmcast/#' >"$tmp/mqtt.out" 2>&1 &
    pids=($! "${pids[@]}")
    printf "\nconfig mqtt 'fleet'\n\toption enabled '1'\n\toption host '127.0.0.1'\n\toption port '%s'\n\toption client_id 'demo-router'\n" \
        "$mqtt_port" >>"$tmp/conf/alarmcast"
else
    echo "==> mosquitto not installed (Debian packages mosquitto, mosquitto-clients): the MQTT part is skipped"
fi

echo "==> alarmcast -p $tmp/conf (ZeroMQ $ALARMCAST_ZMQ_ENDPOINT)"
"$alarmcast" -p "$tmp/conf" >"$tmp/alarmcast.log" 2>&1 &
pids=($! "${pids[@]}")

cat >"$tmp/conf/iecwatch" <<EOF
config iecwatch 'iecwatch'
	option publish '$ALARMCAST_ZMQ_ENDPOINT'

config station 'rtu1'
	option host '127.0.0.1'
	option port '$iec_port'
	option reconnect_delay '1'
EOF
echo "==> iecwatch -p $tmp/conf: connects, starts data transfer, interrogates the station"
"$iecwatch" -p "$tmp/conf" >"$tmp/iecwatch.log" 2>&1 &
pids=($! "${pids[@]}")
wait_for 10 grep -q 'interrogation complete' "$tmp/iecwatch.log"
# ZeroMQ drops what is published before the subscription has arrived.
sleep 1
echo "==> the station sends two spontaneous changes: breaker closed, isolator closed"
echo "spont M_SP_NA_1 100=1" >&"$iec_control"
echo "spont M_DP_NA_1 101=2 102=1" >&"$iec_control"

echo "==> the PLC's temperature (holding register 10) rises to 85"
echo "set holding 10 85" >"$tmp/plc.control"

# 2 files from the register's alarm, 2 for breaker_q1 and 1 for isolator_q2.
expected=5
if ! wait_for 30 has_files "$expected"; then
    echo "demo: only $(spool_count) of $expected SMS files appeared" >&2
fi
sleep 0.5

echo
echo "==> regwatch output"
sed 's/^/    /' "$tmp/regwatch.log"
echo
echo "==> iecwatch output"
sed 's/^/    /' "$tmp/iecwatch.log"
echo "==> ubus call iecwatch status (the station's link)"
"$ubus_cli" -s "$UBUS_SOCKET" call iecwatch status |
    grep -E '"(state|connects|i_frames_rx|i_frames_tx|s_frames_tx|gi_result|asdus_published|objects_published)"' |
    sed 's/^[[:space:]]*/    /'
echo
echo "==> alarmcast output"
sed 's/^/    /' "$tmp/alarmcast.log"
echo
echo "==> SMS files in the spool ($tmp/spool)"
for file in "$tmp"/spool/send_sms*; do
    [ -e "$file" ] || continue
    echo "--- $(basename "$file")"
    cat "$file"
    echo
done
if $mqtt_demo; then
    mqtt_alerts() { [ "$(grep -c '/alert ' "$tmp/mqtt.out")" -ge 3 ]; }
    wait_for 10 mqtt_alerts || echo "demo: not every alert reached the broker yet" >&2
    echo
    echo "==> the same alerts at the broker's subscriber (topic, then the JSON payload)"
    grep '/alert ' "$tmp/mqtt.out" | sed 's/^/    /'
    echo "==> and the router's retained status"
    grep '/status ' "$tmp/mqtt.out" | head -n 1 | cut -c 1-160 | sed 's/^/    /; s/$/ .../'
fi
echo
stop_all
echo "==> stopped iecwatch, alarmcast, the outstation, regwatch, the PLC, ubusd and the broker"
# Each path must have written its files: the register's alarm through
# regwatch and the Modbus poller, the station's changes through iecwatch.
modbus_files=$(path_count 'Temperature')
iec_files=$(path_count 'Breaker Q1|Isolator Q2')
if [ "$modbus_files" -lt 2 ] || [ "$iec_files" -lt 3 ]; then
    echo "demo: failed: $modbus_files of 2 SMS files of the Modbus path, $iec_files of 3 of the IEC path" >&2
    exit 1
fi

# The real consumer of the spool: smstools3's smsd in its testing mode (no
# modem) takes the files, encodes them and moves them to its sent directory.
smsd_demo() {
    local harness=$top/tests/support/smsd_harness.py smsd=$tmp/smsd file
    if [ ! -x "${SMSD:-/usr/sbin/smsd}" ]; then
        echo "==> smsd not installed (Debian package smstools): its part of the demo is skipped"
        return 0
    fi
    echo
    echo "==> smstools3's smsd (testing mode, 5 simulated modems) takes the SMS files"
    "$harness" start "$smsd" --modems 5 >/dev/null || return 1
    for file in "$tmp"/spool/send_sms*; do
        cp "$file" "$smsd/outgoing/.$(basename "$file")"
        mv "$smsd/outgoing/.$(basename "$file")" "$smsd/outgoing/$(basename "$file")"
    done
    sent() { [ "$(find "$smsd/sent" -name 'send_sms*' | wc -l)" -ge "$1" ]; }
    wait_for 60 sent "$expected" || echo "demo: smsd has not sent every file yet" >&2
    echo "==> in $smsd/sent:"
    find "$smsd/sent" -name 'send_sms*' -printf '    %f\n' | sort
    echo "==> what smsd encoded (number, text decoded from the logged PDU):"
    "$harness" pdus "$smsd" | sed 's/^/    /'
    "$harness" stop "$smsd"
    sent "$expected"
}
smsd_demo || exit 1

# A short flood with the flood protection on: 30 events of breaker_q1 within
# a second, at most 3 SMS per recipient in 10 minutes, a repeated value held
# off for 60 s. The rest is held and goes out as one digest per recipient,
# here when alarmcast is stopped.
flood_spool=$tmp/flood-spool
mkdir "$flood_spool"
sed -e "s|/var/spool/sms/outgoing/send_sms|$flood_spool/send_sms|" \
    -e "s|^\t#option sms_limit '10'|\toption sms_limit '3'|" \
    -e "s|^\t#option sms_limit_window|\toption sms_limit_window|" \
    -e "s|^\t#option chatter_holdoff|\toption chatter_holdoff|" \
    "$examples/config/alarmcast" >"$tmp/conf/alarmcast"
export ALARMCAST_SPOOL_PREFIX=$flood_spool/send_sms
: >"$tmp/flood.jsonl"
for i in $(seq 0 29); do
    # values 1 1 0 0 1 1 ...: every second event repeats the one before
    printf '{"topic": "iec/data", "payload": {"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, "ioas": [{"Address": 100, "Value": %d}]}}\n' \
        $(((i / 2 + 1) % 2)) >>"$tmp/flood.jsonl"
done

echo
echo "==> flood: ubusd, a publisher with 30 events for breaker_q1, alarmcast limited to 3 SMS"
"$ubusd" -s "$UBUS_SOCKET" >"$tmp/ubusd2.log" 2>&1 &
pids=($! "${pids[@]}")
wait_for 10 test -S "$UBUS_SOCKET"
"$iec_publisher" -p 0 -w 20000 -f "$tmp/flood.jsonl" >"$tmp/publisher2.log" 2>&1 &
pids=($! "${pids[@]}")
wait_for 10 grep -q '^bound ' "$tmp/publisher2.log"
ALARMCAST_ZMQ_ENDPOINT=$(sed -n 's/^bound //p' "$tmp/publisher2.log")
"$alarmcast" -p "$tmp/conf" >"$tmp/alarmcast2.log" 2>&1 &
alarmcast_pid=$!
pids=("$alarmcast_pid" "${pids[@]}")
flood_received() { [ "$(grep -c '^\[iec/data\]' "$tmp/alarmcast2.log")" -ge 30 ]; }
wait_for 30 flood_received || true
sleep 1
echo "    alarmcast wrote $(find "$flood_spool" -name 'send_sms*' | wc -l) SMS files during the flood"
kill -TERM "$alarmcast_pid"
wait_for 10 sh -c "! kill -0 $alarmcast_pid 2>/dev/null" || true
echo "==> alarmcast output of the flood (its protection lines)"
grep -E 'Rate limit|Chatter|Digest of|Recipient ' "$tmp/alarmcast2.log" | sed 's/^/    /'
echo "==> SMS files of the flood ($flood_spool): singles, then the digests written at the stop"
for file in "$flood_spool"/send_sms*; do
    [ -e "$file" ] || continue
    echo "--- $(basename "$file")"
    cat "$file"
    echo
done
stop_all
grep -q '^Digest: ' "$flood_spool"/send_sms*
