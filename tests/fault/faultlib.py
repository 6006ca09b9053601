"""Process plumbing for the fault and load scripts: a private folder, our
ubusd on a private socket, the daemons and the peers of tools/ as real
processes, their output collected in the background, and RSS/CPU readings
from /proc."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Proc:
    """A child process whose standard output is collected line by line."""

    def __init__(self, argv, env=None, stdin=False, name=None):
        self.name = name or os.path.basename(argv[0])
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.p = subprocess.Popen(argv, env=full_env,
                                  stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.p.stdout:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    @property
    def pid(self):
        return self.p.pid

    def output(self):
        with self.lock:
            return "\n".join(self.lines)

    def wait_line(self, pattern, timeout=10.0, after=0):
        """First line (from index `after`) matching the regex; Failure on timeout."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for line in self.lines[after:]:
                    m = rx.search(line)
                    if m:
                        return m
            if self.p.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        raise Failure("%s: no line matching %r within %.0fs; output:\n%s"
                      % (self.name, pattern, timeout, self.output()[-3000:]))

    def line_count(self):
        with self.lock:
            return len(self.lines)

    def send(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def alive(self):
        return self.p.poll() is None

    def kill(self, sig=signal.SIGKILL):
        if self.alive():
            self.p.send_signal(sig)
        try:
            self.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()

    def rss_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        """User plus system CPU time of the process (all threads) so far."""
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks


class Rig:
    """Everything one scenario starts, in one private folder; stop() ends it."""

    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="fault-")
        self.socket = os.path.join(self.dir, "ubus.sock")
        self.spool = os.path.join(self.dir, "spool")
        self.conf = os.path.join(self.dir, "conf")
        os.mkdir(self.spool)
        os.mkdir(self.conf)
        self.procs = []
        self.ubusd = None

    def bin(self, *parts):
        path = os.path.join(self.build, *parts)
        check(os.access(path, os.X_OK), "missing program %s (build first)" % path)
        return path

    def start(self, argv, env=None, stdin=False, name=None):
        proc = Proc(argv, env, stdin, name)
        self.procs.append(proc)
        return proc

    def env(self):
        return {"UBUS_SOCKET": self.socket,
                "ALARMCAST_SPOOL_PREFIX": os.path.join(self.spool, "send_sms")}

    def start_ubusd(self):
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.ubusd = self.start([self.bin("hostlibs", "ubus", "ubusd"), "-s", self.socket],
                                name="ubusd")
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket):
            check(time.monotonic() < deadline, "ubusd did not create its socket")
            time.sleep(0.01)
        return self.ubusd

    def start_publisher(self, port=0):
        pub = self.start([self.bin("tools", "iec_publisher", "iec_publisher"),
                          "-b", "127.0.0.1", "-p", str(port), "-w", "20000", "-i", "0",
                          "-l", "3000", "-f", "-"], stdin=True, name="iec_publisher")
        endpoint = pub.wait_line(r"bound (\S+)").group(1)
        return pub, endpoint

    def write_alarmcast_config(self, rules):
        text = "config alarmcast 'spool'\n\toption outgoing_path '%s/send_sms'\n" % self.spool
        for i, (ioa, type_id, recipients) in enumerate(rules):
            text += ("config iec_to_gsm 'r%d'\n\toption ioa '%d'\n\toption type_id '%s'\n"
                     "\toption notification_recipient '%s'\n\toption text_0 'off'\n"
                     "\toption text_1 'on'\n" % (i, ioa, type_id, recipients))
        with open(os.path.join(self.conf, "alarmcast"), "w") as f:
            f.write(text)

    def start_alarmcast(self, endpoint):
        env = self.env()
        env["ALARMCAST_ZMQ_ENDPOINT"] = endpoint
        return self.start([self.bin("alarmcast", "alarmcast"), "-p", self.conf], env,
                          name="alarmcast")

    def write_wirepost_config(self, port):
        with open(os.path.join(self.conf, "sms"), "w") as f:
            f.write("config uplinker 'up'\n\toption server '127.0.0.1'\n\toption port '%d'\n"
                    % port)

    def start_wirepost(self):
        return self.start([self.bin("wirepost", "wirepost"), "-p", self.conf], self.env(),
                          name="wirepost")

    def start_tcp_server(self, port, record):
        srv = self.start([self.bin("tools", "tcp_server", "tcp_server"), "-p", str(port),
                          "-r", record], stdin=True, name="tcp_server")
        srv.wait_line(r"listening")
        return srv

    def start_modbus_data(self, replies):
        md = self.start([self.bin("tools", "modbus_data", "modbus_data"), "-s", self.socket,
                         "-f", replies], name="modbus_data")
        md.wait_line(r"registered")
        return md

    def call_wirepost(self, text, timeout=5):
        r = subprocess.run([self.bin("tools", "ubus_caller", "ubus_caller"), "-s", self.socket,
                            "-t", str(timeout), "wirepost-obj", "wirepost_method",
                            "msg=" + text], capture_output=True, timeout=timeout + 10)
        return r.returncode, r.stdout.decode(errors="replace")

    def stop(self):
        for proc in reversed(self.procs):
            proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_scenarios(program, scenarios, chosen, build, setting):
    """Runs each chosen (name, function) of `scenarios` on a fresh Rig as
    function(rig, setting), one "ok"/"FAILED" line each, the output tails of
    a failed one's processes, and a summary; returns the exit status."""
    passed = failed = 0
    for name, run in scenarios:
        if name not in chosen:
            continue
        rig = Rig(build)
        start = time.monotonic()
        try:
            note = run(rig, setting)
            passed += 1
            print("  %-16s ok      %5.1fs  %s" % (name, time.monotonic() - start, note),
                  flush=True)
        except Exception as e:  # noqa: BLE001 - any failure ends the scenario
            failed += 1
            print("  %-16s FAILED  %5.1fs  %s" % (name, time.monotonic() - start, e), flush=True)
            for proc in rig.procs:
                print("---- %s (pid %d) output tail:\n%s" % (proc.name, proc.pid,
                                                             proc.output()[-1500:]))
        finally:
            rig.stop()
    print("%s: %d passed, %d failed" % (program, passed, failed))
    return 0 if failed == 0 else 1


class SpoolWatcher:
    """Reads the outgoing folder as the SMS daemon does: names that begin
    with a dot are skipped; a file is taken once its size has not changed for
    0.5 s, and is then sent (read and removed). Every visible file is also
    read at once, each time it is seen, and must already be complete."""

    def __init__(self, folder, is_complete, stable=0.5, interval=0.02):
        self.folder = folder
        self.is_complete = is_complete
        self.stable = stable
        self.interval = interval
        self.sent = []          # contents, in the order taken
        self.bad = []           # (name, content) seen incomplete or foreign
        self.hidden_seen = set()
        self._sizes = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.scan()
            time.sleep(self.interval)
        self.scan(final=True)

    def scan(self, final=False):
        now = time.monotonic()
        for name in sorted(os.listdir(self.folder)):
            if name.startswith("."):
                self.hidden_seen.add(name)
                continue
            path = os.path.join(self.folder, name)
            try:
                with open(path, "rb") as f:
                    content = f.read()
            except FileNotFoundError:
                continue
            if not self.is_complete(content):
                self.bad.append((name, content))
            size, since = self._sizes.get(name, (None, now))
            if size != len(content):
                self._sizes[name] = (len(content), now)
                since = now
            if final or now - since >= self.stable:
                self.sent.append(content)
                os.unlink(path)
                self._sizes.pop(name, None)

    def stop(self):
        self._stop.set()
        self._thread.join()
