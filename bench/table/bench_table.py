#!/usr/bin/env python3
"""Prints one table with every performance figure of the project.

    bench_table.py BUILD_DIR [--quick] [--no-footprint]

BUILD_DIR is a release build with benchmarks (./dev bench makes one). The
figures are measured here and now, never asserted; --quick shortens every
run (for a smoke test of this script)."""
import os
import platform
import re
import subprocess
import sys
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "fault"))
from faultlib import Rig, free_port  # noqa: E402

ROWS = []


def row(area, figure, value, reference="", note=""):
    ROWS.append((area, figure, value, reference, note))


def summary(text, label):
    m = re.search(label + r" n=(\d+) median_us=(\d+) p99_us=(\d+) per_s=(\d+)", text)
    if not m:
        raise RuntimeError("no %s summary in: %s" % (label, text))
    return {"n": int(m.group(1)), "median": int(m.group(2)), "p99": int(m.group(3)),
            "per_s": int(m.group(4))}


def ms(us):
    return "%.2f ms" % (us / 1000.0)


def iec_latency(build, count):
    results = {}
    for kind in ("alarmcast", "floor"):
        rig = Rig(build)
        try:
            port = free_port()
            endpoint = "tcp://127.0.0.1:%d" % port
            if kind == "alarmcast":
                rig.write_alarmcast_config([(100, "M_SP_NA_1", "+4911")])
                rig.start_ubusd()
                rig.start_alarmcast(endpoint)
            else:
                rig.start([rig.bin("bench", "table", "spool_floor"), endpoint,
                           os.path.join(rig.spool, "send_sms")], name="spool_floor")
            out = subprocess.run([rig.bin("bench", "table", "iec_latency"), endpoint, rig.spool,
                                  str(count)], capture_output=True, timeout=600, check=True)
            results[kind] = summary(out.stdout.decode(), "iec")
        finally:
            rig.stop()
    a, f = results["alarmcast"], results["floor"]
    row("alarmcast", "IEC publish -> spool file, median", ms(a["median"]), ms(f["median"]),
        "%.2fx of the floor (aim <= 1.5x)" % (a["median"] / max(f["median"], 1)))
    row("alarmcast", "IEC publish -> spool file, p99", ms(a["p99"]), ms(f["p99"]),
        "%.2fx; n=%d" % (a["p99"] / max(f["p99"], 1), a["n"]))


def wirepost_latency(build, count):
    rig = Rig(build)
    try:
        port = free_port()
        rig.write_wirepost_config(port)
        rig.start_ubusd()
        driver = rig.start([rig.bin("bench", "table", "wirepost_latency"), rig.socket,
                            str(port), str(count)], name="wirepost_latency")
        driver.wait_line("listening")
        rig.start_wirepost()
        driver.wait_line(r"^ubus n=", timeout=600)
        w = summary(driver.output(), "wirepost")
        u = summary(driver.output(), "ubus")
    finally:
        rig.stop()
    row("wirepost", "wirepost_method -> bytes at TCP server, calls/s", "%d" % w["per_s"],
        "%d (bare ubus call)" % u["per_s"],
        "%.2fx the time of a bare call (aim <= 1.1x)" % (u["per_s"] / max(w["per_s"], 1)))
    row("wirepost", "wirepost_method -> bytes, median / p99",
        "%s / %s" % (ms(w["median"]), ms(w["p99"])),
        "%s / %s" % (ms(u["median"]), ms(u["p99"])),
        "%.2fx the median of a bare call; n=%d, calls taking turns"
        % (w["median"] / max(u["median"], 1), w["n"]))


def broker_round_trips(build):
    path = os.path.join(build, "bench", "ubus", "ubus_bench")
    if not os.access(path, os.X_OK):
        row("ubusd", "round trips (bench/ubus)", "not built")
        return
    out = subprocess.run([path], capture_output=True, timeout=600).stdout.decode()
    found = False
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4 and f[0].isdigit():
            found = True
            cpu = ", %s us CPU per call" % f[4] if len(f) > 4 else ""
            row("ubusd", "round trip, %s-byte argument: calls/s" % f[0], f[1], "",
                "median %s us, p99 %s us%s" % (f[2], f[3], cpu))
    if not found:
        row("ubusd", "round trips (bench/ubus)", "no figures", "", out[-120:])


def telvane_ops(build, quick):
    path = os.path.join(build, "bench", "telvane", "telvane_bench")
    if not os.access(path, os.X_OK):
        row("telvane", "operations (bench/telvane)", "not built")
        return
    out = subprocess.run([path, "--benchmark_format=csv",
                          "--benchmark_min_time=%s" % ("0.05" if quick else "0.5")],
                         capture_output=True, timeout=600).stdout.decode()
    for line in out.splitlines():
        f = line.split(",")
        if len(f) > 4 and f[0].startswith('"BM_'):
            row("telvane", f[0].strip('"')[3:], "%.1f ns" % float(f[2]), "", "per iteration")


def footprint(build):
    script = os.path.join(TOP, "bench", "footprint", "footprint.sh")
    root = os.path.join(os.path.dirname(os.path.abspath(build)), "footprint")
    r = subprocess.run(["sh", script, root], capture_output=True, timeout=3000)
    if r.returncode != 0:
        row("footprint", "bench/footprint", "failed", "", r.stderr.decode()[-200:])
        return
    labels = {"Stripped sizes": "stripped size x86_64 / mipsel (B)",
              "Stripped size without": "stripped size without the host libraries, "
                                       "x86_64 / mipsel (B)",
              "Stripped size on the router": "stripped size on the router, mipsel (B / KiB)",
              "Resident memory": "1 s after start: resident / private (KiB) / threads"}
    section = None
    for line in r.stdout.decode().splitlines():
        for head, label in labels.items():
            if line.startswith(head):
                section = label
                break
        else:
            f = line.split()
            if not line.strip():
                section = None
            elif section and len(f) >= 3 and all(v.isdigit() for v in f[1:]):
                row("footprint", "%s %s" % (f[0], section), " / ".join(f[1:]))


def idle_cpu(build, seconds):
    """CPU time of each daemon over `seconds` idle: no peers at all (every
    retry runs), and with silent peers: a publisher that sends nothing, a
    modbus_data that never answers and a TCP server that sends nothing."""
    results = {}

    def run(kind):
        rig = Rig(build)
        try:
            port = free_port()  # nothing listens there without peers
            rig.write_alarmcast_config([(100, "M_SP_NA_1", "+4911")])
            rig.write_wirepost_config(port)
            rig.start_ubusd()
            endpoint = "tcp://127.0.0.1:%d" % free_port()
            if kind == "silent peers":
                replies = os.path.join(rig.dir, "replies.jsonl")
                open(replies, "w").close()
                rig.start_modbus_data(replies)
                _, endpoint = rig.start_publisher()
                rig.start_tcp_server(port, os.path.join(rig.dir, "received"))
            procs = {"alarmcast": rig.start_alarmcast(endpoint), "ubusd": rig.ubusd,
                     "wirepost": rig.start_wirepost()}
            time.sleep(2)
            before = {n: p.cpu_seconds() for n, p in procs.items()}
            time.sleep(seconds)
            results[kind] = {n: p.cpu_seconds() - before[n] for n, p in procs.items()}
        finally:
            rig.stop()
    threads = [threading.Thread(target=run, args=(k,)) for k in ("no peers", "silent peers")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for kind, cpu in results.items():
        for name, secs in sorted(cpu.items()):
            row("idle CPU", "%s, %d s idle, %s" % (name, seconds, kind), "%.0f ms" % (secs * 1000),
                "", "%.3f%% of one core" % (100.0 * secs / seconds))


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return "%s, %d cores, %.0f GiB, Linux %s, %s" % (
        model, os.cpu_count(), mem, platform.release(), time.strftime("%Y-%m-%d %H:%M UTC",
                                                                      time.gmtime()))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    steps = [
        ("IEC latency", lambda: iec_latency(build, 20 if quick else 200)),
        ("wirepost latency", lambda: wirepost_latency(build, 200 if quick else 5000)),
        ("broker round trips", lambda: broker_round_trips(build)),
        ("telvane", lambda: telvane_ops(build, quick)),
        ("idle CPU", lambda: idle_cpu(build, 5 if quick else 30)),
    ]
    if "--no-footprint" not in sys.argv:
        steps.append(("footprint", lambda: footprint(build)))
    for name, step in steps:
        print("measuring: %s" % name, file=sys.stderr, flush=True)
        try:
            step()
        except Exception as e:  # noqa: BLE001 - one failed figure must not hide the others
            row(name, "measurement failed", "-", "", str(e)[:120])
    print("Machine: %s" % machine())
    print()
    print("| Area | Figure | Value | Reference | Note |")
    print("|---|---|---|---|---|")
    for r in ROWS:
        print("| %s |" % " | ".join(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
