#!/usr/bin/env python3
"""Fault and load scripts, end to end with the real daemons and peers.

    faults.py BUILD_DIR [short|long] [SCENARIO...]

short (the test command) takes about a minute; long repeats the same
scenarios with bursts and floods a hundred times larger. Each scenario
prints one "ok"/"FAILED" line; the last line is "faults: N passed, N failed".
"""
import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultlib import Failure, SpoolWatcher, check, free_port, run_scenarios  # noqa: E402

RECIPIENTS = ["+4911", "+4922"]
ALERT_RX = re.compile(
    rb"To: (\+49(?:11|22))\n\nTimestamp: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, Type Id: M_SP_NA_1, "
    rb"Information Object Address: 100, Value: (\d+), IO Status: (?:off|on|)\.\Z")
MODBUS_RX = re.compile(
    rb"To: (\+4933)\n\nTimestamp: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, Device Id: PLC-(\d+), "
    rb"Register Name: Temperature, Value: 85, Alarm Status: High\.\Z")


def is_alert(content):
    return ALERT_RX.match(content) is not None or MODBUS_RX.match(content) is not None


def iec_line(value):
    return json.dumps({"topic": "iec/data", "payload": {
        "asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"},
        "ioas": [{"Address": 100, "Value": value}]}}) + "\n"


def alert_keys(contents):
    keys = []
    for content in contents:
        m = ALERT_RX.match(content)
        check(m is not None, "foreign or partial spool file: %r" % content[:200])
        keys.append((m.group(1).decode(), int(m.group(2))))
    return keys


def start_iec(rig):
    rig.write_alarmcast_config([(100, "M_SP_NA_1", ",".join(RECIPIENTS))])
    rig.start_ubusd()
    pub, endpoint = rig.start_publisher()
    daemon = rig.start_alarmcast(endpoint)
    pub.wait_line("subscribed", timeout=20)
    return pub, daemon, endpoint


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def scenario_iec_burst(rig, scale):
    """A burst of IEC messages sent at once while the writer pauses 100 ms
    per file: every alert is written once per recipient, none twice, none
    half-written, every byte as expected; the watcher never sees a partial
    or foreign file."""
    # Within ZeroMQ's default queue limit of 1000 messages (the Parts rely on
    # its defaults; a larger burst may lose messages by design).
    count = min(15 * scale, 900)
    pub, daemon, _ = start_iec(rig)
    watcher = SpoolWatcher(rig.spool, is_alert)
    try:
        pub.send("".join(iec_line(v) for v in range(count)))
        expected = sorted((r, v) for v in range(count) for r in RECIPIENTS)
        wait_for(lambda: len(watcher.sent) >= len(expected), 0.25 * len(expected) + 20,
                 "%d spool files (have %d)" % (len(expected), len(watcher.sent)))
        time.sleep(0.5)
    finally:
        watcher.stop()
    check(not watcher.bad, "watcher saw partial/foreign files: %r" % watcher.bad[:3])
    got = sorted(alert_keys(watcher.sent))
    check(got == expected, "files differ: %d expected, %d written, duplicates %d"
          % (len(expected), len(got), len(got) - len(set(got))))
    check(daemon.alive(), "alarmcast ended")
    return "%d files, each exactly once" % len(got)


def scenario_kill_mid_burst(rig, scale):
    """SIGKILL of alarmcast in the middle of a burst: the watcher never sees
    a partial or foreign file; after a restart the next burst is complete."""
    count = min(20 * scale, 900)
    pub, daemon, endpoint = start_iec(rig)
    watcher = SpoolWatcher(rig.spool, is_alert)
    try:
        pub.send("".join(iec_line(v) for v in range(count)))
        wait_for(lambda: len(watcher.sent) + len(os.listdir(rig.spool)) >= 3, 20,
                 "the burst to start")
        time.sleep(0.55)  # in the middle of a file's pause or write
        daemon.kill(signal.SIGKILL)
        time.sleep(0.7)
        names = os.listdir(rig.spool)
        written_before = len(watcher.sent) + len([n for n in names if not n.startswith(".")])
        # A file cut by the kill may stay behind under its hidden name, which
        # the SMS daemon skips.
        leftovers = len([n for n in names if n.startswith(".")])
        # A new alarmcast, a second burst with other values.
        daemon = rig.start_alarmcast(endpoint)
        daemon.wait_line("notification recipient", timeout=10)
        # Messages sent before its subscription reaches the publisher are
        # dropped by ZeroMQ: probe until one comes through.
        probe = 9000
        deadline = time.monotonic() + 30
        while not any(v >= 9000 for _, v in alert_keys(watcher.sent)):
            check(time.monotonic() < deadline, "the restarted alarmcast receives nothing")
            pub.send(iec_line(probe))
            probe += 1
            time.sleep(0.3)
        second = range(1000, 1000 + min(5 * scale, 300))
        pub.send("".join(iec_line(v) for v in second))
        expected = {(r, v) for v in second for r in RECIPIENTS}
        wait_for(lambda: expected <= set(alert_keys(watcher.sent)), 0.25 * len(expected) + 20,
                 "the second burst's files")
    finally:
        watcher.stop()
    check(not watcher.bad, "watcher saw partial/foreign files: %r" % watcher.bad[:3])
    keys = alert_keys(watcher.sent)
    check(len(keys) == len(set(keys)), "a file was written twice")
    return "%d files before the kill, none partial (%d hidden leftovers); %d after the restart" % (
        written_before, leftovers, len(expected))


def modbus_line(device, recipients="+4933"):
    return json.dumps({"message": {"Device_ID": "PLC-%d" % device,
                                   "Notification_Recipient": recipients,
                                   "Register_Name": "Temperature", "Value": 85,
                                   "Alarm_Status": "High"}}) + "\n"


def modbus_files(rig):
    out = []
    for name in os.listdir(rig.spool):
        if name.startswith("."):
            continue
        with open(os.path.join(rig.spool, name), "rb") as f:
            m = MODBUS_RX.match(f.read())
        if m:
            out.append(int(m.group(2)))
    return sorted(out)


def scenario_broker_restart(rig, scale):
    """ubusd killed and started again while both daemons run: alarmcast's
    poller and wirepost's method work again without a restart of their
    own."""
    replies = os.path.join(rig.dir, "replies.jsonl")
    open(replies, "w").close()
    port = free_port()
    record = os.path.join(rig.dir, "received")
    rig.write_alarmcast_config([])
    rig.write_wirepost_config(port)
    rig.start_tcp_server(port, record)
    rig.start_ubusd()
    modbus = rig.start_modbus_data(replies)
    pub, endpoint = rig.start_publisher()
    alarm = rig.start_alarmcast(endpoint)
    wire = rig.start_wirepost()
    wire.wait_line("Add 'wirepost-obj' to ubus", timeout=10)
    wire.wait_line("connected to the server", timeout=10)
    for round_no in range(1 + scale // 10):
        base = 100 * round_no
        with open(replies, "a") as f:
            f.write(modbus_line(base + 1))
        wait_for(lambda: base + 1 in modbus_files(rig), 10, "the Modbus alert before the kill")
        rc, out = rig.call_wirepost("before-%d" % round_no)
        check(rc == 0, "call before the kill failed (%d): %s" % (rc, out))

        rig.ubusd.kill(signal.SIGKILL)
        modbus.kill(signal.SIGKILL)
        time.sleep(1.5)
        check(alarm.alive() and wire.alive(), "a daemon ended with the broker")
        rig.start_ubusd()
        modbus = rig.start_modbus_data(replies)
        with open(replies, "a") as f:
            f.write(modbus_line(base + 2))
        wait_for(lambda: base + 2 in modbus_files(rig), 15, "the Modbus alert after the restart")

        def call_works():
            return rig.call_wirepost("after-%d" % round_no, timeout=2)[0] == 0
        wait_for(call_works, 15, "wirepost_method after the restart")
    wait_for(lambda: os.path.exists(record) and
             ("after-%d\r\n" % (scale // 10)).encode() in open(record, "rb").read(), 5,
             "the forwarded text at the TCP server")
    check(alarm.alive() and wire.alive(), "a daemon ended")
    return "%d broker restarts survived by both daemons" % (1 + scale // 10)


def scenario_server_restart(rig, scale):
    """The TCP server killed and started again on the same port while
    wirepost runs: the link reports the loss, reconnects by itself, and
    later calls reach the new server."""
    port = free_port()
    record = os.path.join(rig.dir, "received")
    rig.write_wirepost_config(port)
    srv = rig.start_tcp_server(port, record)
    rig.start_ubusd()
    wire = rig.start_wirepost()
    wire.wait_line("connected to the server", timeout=10)
    rounds = 1 + scale // 20
    for n in range(rounds):
        rc, _ = rig.call_wirepost("up-%d" % n)
        check(rc == 0, "call failed while the server runs")
        srv.wait_line(r"received", timeout=5, after=0)
        mark = wire.line_count()
        srv.kill(signal.SIGKILL)
        # Calls while the server is gone are answered and dropped with notice.
        rc, _ = rig.call_wirepost("down-%d" % n)
        check(rc == 0, "call failed while the server is down")
        wire.wait_line("connection with the server failed", timeout=10, after=mark)
        srv = rig.start_tcp_server(port, record)
        mark = wire.line_count()
        wire.wait_line("connected to the server", timeout=10, after=mark)
        rc, _ = rig.call_wirepost("again-%d" % n)
        check(rc == 0, "call failed after the restart")
        wait_for(lambda: ("again-%d\r\n" % n).encode() in open(record, "rb").read(), 5,
                 "the message after the restart")
    check(wire.alive(), "wirepost ended")
    data = open(record, "rb").read()
    return "%d restarts; %d bytes received, lines intact: %s" % (
        rounds, len(data), all(line.startswith((b"up-", b"down-", b"again-"))
                               for line in data.split(b"\r\n") if line))


def scenario_flood(rig, scale):
    """A flood of wirepost_method calls and of modbus_data notifications:
    both daemons stay up and their resident memory stays flat."""
    calls = 300 * scale
    notes = 500 * scale
    port = free_port()
    record = os.path.join(rig.dir, "received")
    replies = os.path.join(rig.dir, "replies.jsonl")
    open(replies, "w").close()
    rig.write_alarmcast_config([])
    rig.write_wirepost_config(port)
    rig.start_tcp_server(port, record)
    rig.start_ubusd()
    rig.start_modbus_data(replies)
    pub, endpoint = rig.start_publisher()
    alarm = rig.start_alarmcast(endpoint)
    wire = rig.start_wirepost()
    wire.wait_line("connected to the server", timeout=10)

    def feed_notes(first, n):
        # No recipient: the notification is handled in full, without the
        # writer's 100 ms pauses (that path is covered by the bursts).
        with open(replies, "a") as f:
            f.write("".join(modbus_line(first + i, recipients="") for i in range(n)))

    def call_many(first, n):
        for i in range(first, first + n):
            rc, out = rig.call_wirepost("flood-%d" % i)
            check(rc == 0, "call %d failed: %s" % (i, out))

    warm = max(50, calls // 10)
    feed_notes(0, warm)
    call_many(0, warm)
    alarm.wait_line("PLC-%d\"" % (warm - 1), timeout=30)
    rss0 = (alarm.rss_kib(), wire.rss_kib())
    feed_notes(warm, notes)
    call_many(warm, calls)
    alarm.wait_line("PLC-%d\"" % (warm + notes - 1), timeout=60 + notes / 100)
    rss1 = (alarm.rss_kib(), wire.rss_kib())
    check(alarm.alive() and wire.alive(), "a daemon ended under the flood")
    growth = (rss1[0] - rss0[0], rss1[1] - rss0[1])
    check(growth[0] < 1024 and growth[1] < 1024,
          "memory grew: alarmcast %d KiB, wirepost %d KiB" % growth)
    wait_for(lambda: ("flood-%d\r\n" % (warm + calls - 1)).encode() in open(record, "rb").read(),
             10, "the last forwarded call")
    return ("%d calls, %d notifications; RSS alarmcast %d->%d KiB, wirepost %d->%d KiB"
            % (calls + warm, notes + warm, rss0[0], rss1[0], rss0[1], rss1[1]))


SCENARIOS = [
    ("iec_burst", scenario_iec_burst),
    ("kill_mid_burst", scenario_kill_mid_burst),
    ("broker_restart", scenario_broker_restart),
    ("server_restart", scenario_server_restart),
    ("flood", scenario_flood),
]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else "short"
    scale = {"short": 1, "long": 100}.get(mode)
    if scale is None:
        print("faults.py: mode is short or long, not %r" % mode)
        return 2
    chosen = sys.argv[3:] or [name for name, _ in SCENARIOS]
    return run_scenarios("faults", SCENARIOS, chosen, build, scale)


if __name__ == "__main__":
    sys.exit(main())
