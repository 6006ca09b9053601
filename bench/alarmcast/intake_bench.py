#!/usr/bin/env python3
"""alarmcast's intake, measured on the whole program.

    intake_bench.py BUILD_DIR [--messages N] [--latency N]

intake rate  N matching IEC events (default 20000) sent at once while the
             writer is busy with its 100 ms pauses: messages per second the
             subscriber moves into the queue (iec_messages of
             `ubus call alarmcast status`, sampled every 20 ms, from the
             first to the last one received).
memory       resident memory growth of alarmcast over the flood divided by
             the alerts queued (queue_length of the status).
latency      IEC publish -> spool file, against the floor program
             (bench/table's iec_latency and spool_floor, reused).

BUILD_DIR is a release build with benchmarks. Figures are printed, never
asserted.
"""
import argparse
import json
import os
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "fault"))
sys.path.insert(0, os.path.join(TOP, "bench", "table"))
import bench_table  # noqa: E402
from faultlib import Rig  # noqa: E402
from faults import iec_line  # noqa: E402


def status(rig):
    r = subprocess.run([rig.bin("hostlibs", "ubus", "ubus"), "-s", rig.socket, "-t", "5",
                        "call", "alarmcast", "status"], capture_output=True, timeout=15)
    return json.loads(r.stdout) if r.returncode == 0 else None


def intake(build, count):
    rig = Rig(build)
    try:
        with open(os.path.join(rig.conf, "alarmcast"), "w") as f:
            f.write("config alarmcast 'spool'\n\toption outgoing_path '%s/send_sms'\n"
                    "\toption queue_limit '%d'\n"
                    "config iec_to_gsm 'r0'\n\toption ioa '100'\n\toption type_id 'M_SP_NA_1'\n"
                    "\toption notification_recipient '+4911'\n\toption text_0 'off'\n"
                    "\toption text_1 'on'\n" % (rig.spool, count + 1000))
        rig.start_ubusd()
        pub = rig.start([rig.bin("tools", "iec_publisher", "iec_publisher"), "-b", "127.0.0.1",
                         "-p", "0", "-w", "20000", "-i", "0", "-l", "3000", "-H", "0", "-q",
                         "-f", "-"], stdin=True, name="iec_publisher")
        endpoint = pub.wait_line(r"bound (\S+)").group(1)
        daemon = rig.start_alarmcast(endpoint)
        pub.wait_line("subscribed", timeout=20)
        while status(rig) is None:
            time.sleep(0.1)
        # A first alert makes the writer busy and settles the heap.
        pub.send(iec_line(1))
        while status(rig)["files_written"] < 1:
            time.sleep(0.05)
        rss0 = daemon.rss_kib()
        pub.send("".join(iec_line(1) for _ in range(count)))
        first = last = None
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            s = status(rig)
            now = time.monotonic()
            got = s["iec_messages"] - 1
            if got > 0 and first is None:
                first = (now, got)
            if got >= count:
                last = (now, got)
                break
            time.sleep(0.02)
        if last is None:
            raise RuntimeError("only %d of %d messages arrived" % (got, count))
        rss1 = daemon.rss_kib()
        queued = s["queue_length"]
        span = last[0] - first[0]
        rate = (last[1] - first[1]) / span if span > 0 else float("inf")
        return {"count": count, "rate": rate, "written": s["files_written"],
                "dropped": s["alerts_dropped"], "queued": queued, "rss0": rss0, "rss1": rss1,
                "per_alert": (rss1 - rss0) * 1024.0 / max(queued, 1)}
    finally:
        rig.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--messages", type=int, default=20000)
    ap.add_argument("--latency", type=int, default=200)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    r = intake(build, args.messages)
    bench_table.row("alarmcast", "intake into the queue, writer busy",
                    "%.0f msg/s" % r["rate"], "",
                    "%d sent at once; %d queued, %d written, %d dropped"
                    % (r["count"], r["queued"], r["written"], r["dropped"]))
    bench_table.row("alarmcast", "memory per queued alert", "%.0f bytes" % r["per_alert"], "",
                    "RSS %d -> %d KiB for %d queued" % (r["rss0"], r["rss1"], r["queued"]))
    bench_table.iec_latency(build, args.latency)
    with open("/proc/loadavg") as f:
        load += " -> " + " ".join(f.read().split()[:3])
    print("Machine: %s; load average %s" % (bench_table.machine(), load))
    print()
    print("| Area | Figure | Value | Reference | Note |")
    print("|---|---|---|---|---|")
    for row in bench_table.ROWS:
        print("| %s |" % " | ".join(row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
