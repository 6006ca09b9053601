#!/usr/bin/env python3
"""regwatch benchmarks (run by hand, never part of the tests).

    bench/regwatch/regwatch_bench.py BUILD_DIR [--quick]

1. Register change -> spool file: the simulated PLC (tools/plc_sim), our
   ubusd, regwatch (poll interval 100 ms) and alarmcast; a coil is toggled and
   the time until alarmcast's SMS file appears is measured per change.
2. Polls per second against one device: regwatch's link code polling one PLC
   back to back (bench/regwatch/poll_rate.cpp), two requests per poll.
3. CPU while polling 10 devices once a second: ten PLCs on ten ports, four
   alarms each; regwatch's CPU time and resident memory over the window.
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PLC_SIM = os.path.join(TOP, "tools", "plc_sim", "plc_sim.py")
TICKS = os.sysconf("SC_CLK_TCK")


class Run:
    """The processes of one benchmark, stopped in reverse order."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []
        self.env = dict(os.environ, UBUS_SOCKET=os.path.join(tmp, "ubus.sock"),
                        ALARMCAST_SPOOL_PREFIX=os.path.join(tmp, "spool", "send_sms"),
                        ALARMCAST_ZMQ_ENDPOINT="tcp://127.0.0.1:1")
        os.mkdir(os.path.join(tmp, "spool"))
        os.mkdir(os.path.join(tmp, "conf"))

    def start(self, name, argv):
        out = open(os.path.join(self.tmp, name + ".out"), "wb")
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                stdin=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def output(self, name):
        with open(os.path.join(self.tmp, name + ".out"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def wait_for(self, name, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            match = re.search(pattern, self.output(name))
            if match:
                return match
            time.sleep(0.02)
        raise RuntimeError(f"{name}: no '{pattern}' in {timeout} s:\n{self.output(name)}")

    def plc(self, index=0):
        fifo = os.path.join(self.tmp, f"plc{index}.fifo")
        os.mkfifo(fifo)
        self.start(f"plc{index}", [PLC_SIM, "--tcp", "0", "--control", fifo])
        port = self.wait_for(f"plc{index}", r"listening tcp (\d+)").group(1)
        return int(port), fifo

    def ubusd(self, build):
        self.start("ubusd", [os.path.join(build, "hostlibs/ubus/ubusd"), "-s",
                             self.env["UBUS_SOCKET"]])
        deadline = time.monotonic() + 10
        while not os.path.exists(self.env["UBUS_SOCKET"]):
            if time.monotonic() > deadline:
                raise RuntimeError("ubusd did not start")
            time.sleep(0.02)

    def stop(self):
        for proc in reversed(self.procs):
            proc.send_signal(signal.SIGTERM)
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def write_config(run, devices, poll_ms, alarms):
    state_file = os.path.join(run.tmp, "notified")
    lines = ["config regwatch", "\toption queue_size '64'", f"\toption state_file '{state_file}'", ""]
    for index, port in enumerate(devices):
        lines += [f"config device 'plc{index}'", "\toption host '127.0.0.1'",
                  f"\toption port '{port}'", f"\toption poll_interval '{poll_ms}'", ""]
        lines += alarms(index)
    with open(os.path.join(run.tmp, "conf", "regwatch"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def spool_count(run):
    return len([n for n in os.listdir(os.path.join(run.tmp, "spool"))
                if n.startswith("send_sms")])


def latency(build, changes):
    with tempfile.TemporaryDirectory(prefix="regwatch-bench-") as tmp:
        run = Run(tmp)
        try:
            port, fifo = run.plc()
            run.ubusd(build)
            write_config(run, [port], 100, lambda i: [
                "config alarm 'pump'", "\toption device 'plc0'",
                "\toption register_type 'coil'", "\toption address '0'",
                "\toption notification_recipient '+1'", ""])
            run.start("regwatch", [os.path.join(build, "regwatch/regwatch"), "-p",
                                   os.path.join(tmp, "conf")])
            run.wait_for("regwatch", "polling 1 device over 1 link")
            run.start("alarmcast", [os.path.join(build, "alarmcast/alarmcast"), "-p",
                                    os.path.join(tmp, "conf")])
            time.sleep(1)
            samples = []
            for i in range(changes):
                before = spool_count(run)
                with open(fifo, "w", encoding="ascii") as control:
                    control.write(f"set coil 0 {1 - i % 2}\n")
                start = time.monotonic()
                while spool_count(run) == before:
                    if time.monotonic() - start > 10:
                        raise RuntimeError("no spool file within 10 s")
                    time.sleep(0.001)
                samples.append((time.monotonic() - start) * 1000)
                time.sleep(0.25)  # alarmcast's 100 ms pause after each file
            return samples
        finally:
            run.stop()


def poll_rate(build, seconds):
    with tempfile.TemporaryDirectory(prefix="regwatch-bench-") as tmp:
        run = Run(tmp)
        try:
            port, _ = run.plc()
            out = subprocess.run([os.path.join(build, "bench/regwatch/regwatch_poll_rate"),
                                  "127.0.0.1", str(port), str(seconds), "2"],
                                 capture_output=True, text=True, check=True).stdout
            return float(re.search(r"polls_per_second ([0-9.]+)", out).group(1)), out.strip()
        finally:
            run.stop()


def ten_devices(build, seconds):
    with tempfile.TemporaryDirectory(prefix="regwatch-bench-") as tmp:
        run = Run(tmp)
        try:
            ports = [run.plc(i)[0] for i in range(10)]
            run.ubusd(build)

            def alarms(index):
                lines = []
                for a in range(4):
                    lines += [f"config alarm 'a{index}_{a}'", f"\toption device 'plc{index}'",
                              f"\toption address '{a if a < 2 else 10 + a}'",
                              "\toption condition 'above'", "\toption threshold '100'",
                              "\toption notification_recipient '+1'", ""]
                return lines

            write_config(run, ports, 1000, alarms)
            regwatch = run.start("regwatch", [os.path.join(build, "regwatch/regwatch"), "-p",
                                              os.path.join(tmp, "conf")])
            run.wait_for("regwatch", "polling 10 devices over 10 links")
            time.sleep(2)
            cpu0, t0 = cpu_seconds(regwatch.pid), time.monotonic()
            time.sleep(seconds)
            cpu1, t1 = cpu_seconds(regwatch.pid), time.monotonic()
            return (cpu1 - cpu0) / (t1 - t0) * 100, (cpu1 - cpu0), t1 - t0, rss_kib(regwatch.pid)
        finally:
            run.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    samples = latency(build, 10 if quick else 30)
    samples.sort()
    rate, rate_line = poll_rate(build, 3 if quick else 10)
    cpu_percent, cpu, window, rss = ten_devices(build, 10 if quick else 60)
    p95 = samples[min(len(samples) - 1, int(len(samples) * 0.95))]
    print("| benchmark | result |")
    print("|---|---|")
    print(f"| register change -> spool file (poll 100 ms, {len(samples)} changes) | "
          f"median {statistics.median(samples):.0f} ms, p95 {p95:.0f} ms, "
          f"min {samples[0]:.0f} ms, max {samples[-1]:.0f} ms |")
    print(f"| polls per second, one device, 2 requests per poll | {rate:.0f} ({rate_line}) |")
    print(f"| CPU, 10 devices polled once a second, 4 alarms each | {cpu_percent:.2f} % of one "
          f"core ({cpu:.2f} s in {window:.0f} s), RSS {rss} KiB |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
