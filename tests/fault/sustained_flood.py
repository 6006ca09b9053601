#!/usr/bin/env python3
"""Sustained IEC floods against alarmcast, for the long runs only.

    sustained_flood.py BUILD_DIR [--duration SECONDS] [--rate PER_S]
                       [--flood N] [SCENARIO...]

sustained  a publisher sends matching spontaneous events (one recipient per
           rule) at --rate (default 40/s, four times the writer's 10 files/s)
           for --duration seconds (default 180) into a queue bounded at 300:
           published = written + dropped exactly, and resident memory stays
           flat once the queue has filled.
flood      --flood events (default 20000) sent at once, twice: with a bound
           of 500 (published = written + dropped exactly) and with a bound
           larger than the flood (nothing dropped; a SIGTERM writes out what
           it can within procd's 5 s and counts the rest in its last line:
           files + counted = published).

The figures come from `ubus call alarmcast status` through our ubus tool and
from the spool folder. Prints one "ok"/"FAILED" line per scenario and
"sustained_flood: N passed, N failed" last.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultlib import Failure, check, run_scenarios  # noqa: E402
from faults import iec_line  # noqa: E402

RECIPIENT = "+4911"
# Growth allowed once the queue is full: allocator noise, not a queue.
RSS_SLACK_KIB = 1024


def write_config(rig, queue_limit):
    text = ("config alarmcast 'spool'\n\toption outgoing_path '%s/send_sms'\n"
            "\toption queue_limit '%d'\n" % (rig.spool, queue_limit))
    text += ("config iec_to_gsm 'r0'\n\toption ioa '100'\n\toption type_id 'M_SP_NA_1'\n"
             "\toption notification_recipient '%s'\n\toption text_0 'off'\n"
             "\toption text_1 'on'\n" % RECIPIENT)
    with open(os.path.join(rig.conf, "alarmcast"), "w") as f:
        f.write(text)


def start(rig, queue_limit):
    write_config(rig, queue_limit)
    rig.start_ubusd()
    # -H 0: no send limit, so that everything published reaches alarmcast.
    pub = rig.start([rig.bin("tools", "iec_publisher", "iec_publisher"), "-b", "127.0.0.1",
                     "-p", "0", "-w", "20000", "-i", "0", "-l", "3000", "-H", "0", "-q", "-f", "-"],
                    stdin=True, name="iec_publisher")
    endpoint = pub.wait_line(r"bound (\S+)").group(1)
    daemon = rig.start_alarmcast(endpoint)
    pub.wait_line("subscribed", timeout=20)
    wait_status(rig, lambda s: s is not None, 10, "the alarmcast object on ubus")
    return pub, daemon


def status(rig):
    r = subprocess.run([rig.bin("hostlibs", "ubus", "ubus"), "-s", rig.socket, "-t", "5",
                        "call", "alarmcast", "status"], capture_output=True, timeout=15)
    if r.returncode != 0:
        return None
    return json.loads(r.stdout)


def wait_status(rig, predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        s = status(rig)
        if predicate(s):
            return s
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for %s; last status %r" % (what, s))
        time.sleep(0.2)


def spool_files(rig):
    return len([n for n in os.listdir(rig.spool) if not n.startswith(".")])


def scenario_sustained(rig, args):
    limit = 300
    pub, daemon = start(rig, limit)
    published = 0
    samples = []        # (seconds, rss KiB, queue_length)
    full_at = None      # index of the first sample with a full queue
    t0 = time.monotonic()
    step = 0.1
    next_sample = t0
    while time.monotonic() - t0 < args.duration:
        tick = time.monotonic()
        due = int((tick - t0) * args.rate) - published
        if due > 0:
            pub.send("".join(iec_line(1) for _ in range(due)))
            published += due
        if tick >= next_sample:
            s = status(rig)
            check(s is not None, "no status reply during the flood")
            samples.append((tick - t0, daemon.rss_kib(), s["queue_length"]))
            if full_at is None and s["alerts_dropped"] > 0:
                full_at = len(samples) - 1
            next_sample += 1.0
        check(daemon.alive(), "alarmcast ended under the flood")
        time.sleep(max(0.0, step - (time.monotonic() - tick)))
    check(full_at is not None, "the queue never filled (rate too low?)")
    # Let the rest of the stream arrive, then the backlog drain.
    wait_status(rig, lambda s: s and s["iec_messages"] >= published, 30, "all messages received")
    end = wait_status(rig, lambda s: s and s["queue_length"] == 0, limit / 5 + 60,
                      "the queue to drain")
    written, dropped = end["files_written"], end["alerts_dropped"]
    check(end["iec_messages"] == published, "received %d of %d" % (end["iec_messages"],
                                                                    published))
    check(written + dropped == published, "published %d != written %d + dropped %d"
          % (published, written, dropped))
    check(spool_files(rig) == written, "%d files in the spool, status says %d written"
          % (spool_files(rig), written))
    check(end["queue_high_water"] <= limit, "high-water %d above the bound %d"
          % (end["queue_high_water"], limit))
    base = samples[full_at][1]
    peak = max(rss for _, rss, _ in samples[full_at:])
    check(peak - base <= RSS_SLACK_KIB, "RSS grew %d KiB after the queue filled (%d -> %d)"
          % (peak - base, base, peak))
    return ("%.0f s at %d/s: published %d = written %d + dropped %d; queue full after %.0f s; "
            "RSS %d KiB then, peak %d KiB (+%d)" % (args.duration, args.rate, published, written,
                                                   dropped, samples[full_at][0], base, peak,
                                                   peak - base))


def flood_once(rig, count, limit):
    pub, daemon = start(rig, limit)
    rss0 = daemon.rss_kib()
    batch = 1000
    for first in range(0, count, batch):
        pub.send("".join(iec_line(1) for _ in range(min(batch, count - first))))
    s = wait_status(rig, lambda s: s and s["iec_messages"] >= count, 120, "all messages received")
    rss1 = daemon.rss_kib()
    check(s["iec_messages"] == count, "received %d of %d" % (s["iec_messages"], count))
    return pub, daemon, s, rss0, rss1


def scenario_flood(rig, args):
    count = args.flood
    notes = []
    # A small bound: the rest is dropped, and counted.
    limit = 500
    pub, daemon, s, rss0, rss1 = flood_once(rig, count, limit)
    end = wait_status(rig, lambda s: s and s["queue_length"] == 0, limit / 5 + 60,
                      "the queue to drain")
    written, dropped = end["files_written"], end["alerts_dropped"]
    check(written + dropped == count, "published %d != written %d + dropped %d"
          % (count, written, dropped))
    check(spool_files(rig) == written, "%d files, status says %d" % (spool_files(rig), written))
    notes.append("bound %d: %d = written %d + dropped %d, RSS %d->%d KiB"
                 % (limit, count, written, dropped, rss0, rss1))
    rig.stop()

    # A bound above the flood: nothing dropped; the stop writes the backlog.
    rig.__init__(rig.build)
    limit = count + 1000
    pub, daemon, s, rss0, rss1 = flood_once(rig, count, limit)
    check(s["alerts_dropped"] == 0, "%d dropped below the bound" % s["alerts_dropped"])
    check(s["files_written"] + s["queue_length"] == count, "written %d + queued %d != %d"
          % (s["files_written"], s["queue_length"], count))
    queued = s["queue_length"]
    t = time.monotonic()
    daemon.kill(signal.SIGTERM)
    stop_s = time.monotonic() - t
    check(daemon.p.returncode == 0, "alarmcast exit status %s" % daemon.p.returncode)
    check(stop_s < 5.0, "the stop took %.1f s, past procd's 5 s" % stop_s)
    files = spool_files(rig)
    last = daemon.output().strip().splitlines()[-1]
    m = re.match(r"Stopped: (\d+) queued alerts written at the stop, (\d+) could not be written",
                 last)
    check(m is not None, "no stop summary as the last line: %r" % last)
    # What the stop could not write in procd's time is counted, never lost silently.
    check(files + int(m.group(2)) == count, "%d files + %s counted unwritten != %d published"
          % (files, m.group(2), count))
    notes.append("bound %d: nothing dropped; %d queued at SIGTERM, stop took %.1f s, %d files; "
                 "%r; RSS %d->%d KiB" % (limit, queued, stop_s, files, last, rss0, rss1))
    return "; ".join(notes)


SCENARIOS = [("sustained", scenario_sustained), ("flood", scenario_flood)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--duration", type=float, default=180.0)
    ap.add_argument("--rate", type=int, default=40)
    ap.add_argument("--flood", type=int, default=20000)
    ap.add_argument("scenarios", nargs="*")
    args = ap.parse_intermixed_args()
    build = os.path.abspath(args.build)
    chosen = args.scenarios or [name for name, _ in SCENARIOS]
    return run_scenarios("sustained_flood", SCENARIOS, chosen, build, args)


if __name__ == "__main__":
    sys.exit(main())
