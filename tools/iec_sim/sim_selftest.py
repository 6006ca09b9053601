#!/usr/bin/python3
"""Tests of the outstation simulator: a small controlling station written
here drives it over loopback, and tshark decodes what went over the wire
(wire_check.py) and the values the simulator encoded.

    python3 -m unittest sim_selftest            (from this directory)
"""
import collections
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import iec_codec as codec  # noqa: E402
import wire_check  # noqa: E402

DEADLINE = 20.0  # seconds; generous, the machine may be loaded


def wait_for(condition, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > end:
            return result
        time.sleep(0.02)


class Sim:
    """The simulator as a child process, commanded through its FIFO."""

    def __init__(self, directory, *options):
        self.dir = directory
        self.out = os.path.join(directory, "sim.out")
        self.fifo = os.path.join(directory, "sim.control")
        self.pcap = os.path.join(directory, "sim.pcap")
        self.trace = os.path.join(directory, "sim.trace")
        os.mkfifo(self.fifo)
        with open(self.out, "w") as out:
            self.process = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "iec_sim.py"), "--control", self.fifo,
                 "--pcap", self.pcap, "--trace", self.trace, *options],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.commands = 0
        line = self.wait_line("listening tcp ")
        self.port = int(line.split()[-1])

    def output(self):
        with open(self.out) as out:
            return out.read()

    def wait_line(self, start):
        def find():
            line = next((line for line in self.output().splitlines() if line.startswith(start)),
                        None)
            return line or self.process.poll() is not None
        found = wait_for(find)
        if found is True:
            found = None
        if not found:
            raise AssertionError(f"no line {start!r} in:\n{self.output()}")
        return found

    def __call__(self, command):
        """Runs a command; returns its acknowledgement line."""
        with open(self.fifo, "w") as fifo:
            fifo.write(command + "\n")
        self.commands += 1
        number = self.commands
        line = wait_for(lambda: next(
            (line for line in self.output().splitlines()
             if line.startswith((f"done {number}:", f"error {number}:"))), None))
        if not line:
            raise AssertionError(f"command {command!r} not acknowledged:\n{self.output()}")
        return line

    def stats(self):
        self("stats")
        last = [line for line in self.output().splitlines() if line.startswith("stats ")][-1]
        return dict(item.split("=", 1) for item in last.split()[1:])

    def quit(self):
        if self.process.poll() is None:
            self("quit")
            self.process.wait(DEADLINE)
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Master:
    """The controlling station's side of one connection, as plain as the
    tests need: it keeps the sequence numbers and acknowledges on demand."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.buffer = bytearray()
        self.pending = collections.deque()
        self.vs = 0
        self.vr = 0
        self.closed = False

    def send(self, octets):
        self.sock.sendall(octets)

    def u(self, name):
        self.send(codec.u_frame(name))

    def ack(self):
        self.send(codec.s_frame(self.vr))

    def command(self, asdu):
        self.send(codec.i_frame(self.vs, self.vr, asdu.encode()))
        self.vs += 1

    def receive(self, count=1, form=None, timeout=None):
        """The next `count` APDUs (of `form` only, others before them are
        dropped). What arrived after them stays for the next call: the
        station often sends a reply and the data it releases in one segment."""
        found = []
        end = time.monotonic() + (DEADLINE if timeout is None else timeout)
        while True:
            while self.pending and len(found) < count:
                apdu = self.pending.popleft()
                if form is None or apdu.form == form:
                    found.append(apdu)
            if len(found) >= count:
                return found
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise AssertionError(f"{len(found)} of {count} APDUs before the deadline")
            if not data:
                self.closed = True
                raise ConnectionError("closed by the station")
            self.buffer += data
            for apdu in codec.split_apdus(self.buffer):
                if apdu.form == "I":
                    self.vr = (self.vr + 1) % codec.SEQ_MODULO
                self.pending.append(apdu)

    def asdus(self, count):
        return [codec.parse_asdu(apdu.asdu) for apdu in self.receive(count, "I")]

    def wait_closed(self):
        self.sock.settimeout(DEADLINE)
        try:
            while self.sock.recv(65536):
                pass
        except ConnectionResetError:
            pass
        self.closed = True

    def start(self):
        self.u("STARTDT_ACT")
        reply = self.receive(1, "U")[0]
        assert reply.function == "STARTDT_CON", reply.function

    def close(self):
        self.sock.close()


class SimTest(unittest.TestCase):
    options = ("--t3", "0")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="iec_sim_test.")
        self.sim = Sim(self.dir, *self.options)
        self.masters = []

    def tearDown(self):
        for master in self.masters:
            master.close()
        self.sim.kill()
        if not self.failed():
            shutil.rmtree(self.dir, ignore_errors=True)

    def failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        return bool(result and (result.failures or result.errors))

    def connect(self, start=True):
        master = Master(self.sim.port)
        self.masters.append(master)
        self.sim.wait_line(f"connection {len(self.masters)} from")
        if start:
            master.start()
        return master

    def wire_check(self):
        """Ends the simulator and holds tshark's decoding against the trace."""
        for master in self.masters:
            master.close()
        self.assertEqual(self.sim.quit(), 0, self.sim.output())
        problems, compared = wire_check.check(self.sim.pcap, self.sim.trace, self.sim.port)
        self.assertEqual(problems, [], f"pcap and trace in {self.dir}")
        self.assertGreater(compared, 0)

    def tshark_values(self, fields):
        """Each field's values in the station's frames, in wire order."""
        values = {field: [] for field in fields}
        for layers in wire_check.tshark_frames(self.sim.pcap, self.sim.port,
                                               ("tcp.srcport",) + tuple(fields)):
            if int(layers.get("tcp.srcport", ["0"])[0]) != self.sim.port:
                continue
            for field in fields:
                values[field] += layers.get(field, [])
        return values


class MonitoringTypes(SimTest):
    # Command, then the values tshark must show in that ASDU's frame.
    # The bitstring's octets read the same both ways: tshark shows its four
    # octets in the reverse order of the value the station means.
    ROWS = [
        ("spont M_SP_NA_1 100=1", {"siq.spi": ["1"], "siq.iv": ["0"]}),
        ("spont M_SP_TB_1 101=0 q=iv,nt t=2024-03-01T14:05:09.123Z",
         {"siq.spi": ["0"], "siq.iv": ["1"], "siq.nt": ["1"],
          "cp56time": ["Mar  1, 2024 14:05:09.123000000 UTC"]}),
        ("spont M_DP_NA_1 110=2 q=bl", {"diq.dpi": ["2"], "diq.bl": ["1"]}),
        ("spont M_DP_TB_1 111=3 t=2026-12-31T23:59:59.999+00:00",
         {"diq.dpi": ["3"], "cp56time": ["Dec 31, 2026 23:59:59.999000000 UTC"]}),
        ("spont M_ST_NA_1 120=-64t q=ov", {"vti.v": ["-64"], "vti.t": ["1"], "qds.ov": ["1"]}),
        ("spont M_ST_TB_1 121=63 t=2025-06-01T00:00:00Z",
         {"vti.v": ["63"], "vti.t": ["0"], "cp56time": ["Jun  1, 2025 00:00:00.000000000 UTC"]}),
        ("spont M_BO_NA_1 130=0xA5C3C3A5", {"bitstring": ["0xa5c3c3a5"]}),
        ("spont M_BO_TB_1 131=0 q=iv", {"bitstring": ["0x00000000"], "qds.iv": ["1"]}),
        ("spont M_ME_NA_1 140=-1", {"normval": ["-1"]}),
        ("spont M_ME_TD_1 141=0.5 q=sb", {"normval": ["0.5"], "qds.sb": ["1"]}),
        ("spont M_ME_NB_1 150=-32768", {"scalval": ["-32768"]}),
        ("spont M_ME_TE_1 151=32767", {"scalval": ["32767"]}),
        ("spont M_ME_NC_1 160=21.5 161=-3.25 sq", {"float": ["21.5", "-3.25"], "sq": ["1"],
                                                   "ioa": ["160", "161"]}),
        ("spont M_ME_TF_1 162=0.125", {"float": ["0.125"]}),
        ("spont M_IT_NA_1 170=-2147483648 q=cy seq=31",
         {"bcr.count": ["-2147483648"], "bcr.sq": ["31"], "bcr.cy": ["1"]}),
        ("spont M_IT_TB_1 171=2147483647 q=iv,ca",
         {"bcr.count": ["2147483647"], "bcr.iv": ["1"], "bcr.ca": ["1"]}),
        ("spont M_ME_ND_1 180=0.25", {"normval": ["0.25"]}),
        ("spont M_SP_NA_1 190=1 191=0 192=1 cot=back ca=7 oa=9 test",
         {"ioa": ["190", "191", "192"], "causetx": ["2"], "addr": ["7"], "oa": ["9"],
          "test": ["1"]}),
        ("endinit 2", {"typeid": ["70"], "causetx": ["4"], "coi_r": ["2"]}),
        # tshark names the packed and protection types but shows their
        # elements as raw octets (after the first address): they must be the
        # standard's layouts of the values sent.
        ("spont M_PS_NA_1 200=0x8005:3 201=0xffff q=ov",
         {"typeid": ["20"], "ioa": ["200"], "rawdata": ["0580030001c90000ffff000001"]}),
        ("spont M_EP_TD_1 210=2:1000 q=ei t=2024-03-01T14:05:09.123Z",
         {"typeid": ["38"], "ioa": ["210"], "rawdata": ["0ae803a323050ea10318"]}),
        ("spont M_EP_TE_1 211=0x25:100 q=iv su t=2024-03-01T14:05:09.123Z",
         {"typeid": ["39"], "ioa": ["211"], "rawdata": ["25806400a323058ea10318"]}),
        ("spont M_EP_TF_1 212=15:65535 tiv t=2024-03-01T14:05:09.123Z",
         {"typeid": ["40"], "ioa": ["212"], "rawdata": ["0f00ffffa323850ea10318"]}),
    ]

    def test_each_type_decodes_as_sent(self):
        master = self.connect()
        for command, _ in self.ROWS:
            self.assertTrue(self.sim(command).startswith("done"), self.sim.output())
            # One at a time, so that each ASDU is a frame of its own.
            master.receive(1, "I")
            master.ack()
        self.wire_check()
        fields = sorted({field for _, expected in self.ROWS for field in expected})
        frames = [layers for layers in wire_check.tshark_frames(
            self.sim.pcap, self.sim.port,
            ["tcp.srcport", "iec60870_asdu.typeid"] + [f"iec60870_asdu.{f}" for f in fields])
            if "iec60870_asdu.typeid" in layers]
        self.assertEqual(len(frames), len(self.ROWS))
        for (command, expected), layers in zip(self.ROWS, frames):
            got = {field: layers.get(f"iec60870_asdu.{field}", []) for field in expected}
            self.assertEqual(got, expected, command)

    def test_bad_commands_are_refused_and_send_nothing(self):
        master = self.connect()
        for command in ("spont M_SP_NA_1", "spont M_ST_NA_1 1=64", "spont M_ME_NB_1 1=32768",
                        "spont C_IC_NA_1 0=20", "spont M_SP_NA_1 1=1 3=1 sq", "spont X 1=1",
                        "spont M_SP_NA_1 1=1 q=zz", "flood 2", "frobnicate",
                        "spont M_EP_TD_1 1=4", "spont M_EP_TE_1 1=64", "spont M_EP_TF_1 1=16",
                        "spont M_PS_NA_1 1=0x10000", "spont M_EP_TD_1 1=1:65536",
                        "spont M_EP_TD_1 1=1 q=ov", "flood 2 M_EP_TD_1 1",
                        "ack maybe", "spont M_SP_NA_1 " + " ".join(f"{i}=1" for i in range(128))):
            self.assertTrue(self.sim(command).startswith("error"), command)
        self.sim("spont M_SP_NA_1 5=1")
        asdu = master.asdus(1)[0]
        self.assertEqual((asdu.type_id, asdu.objects[0][0]), (1, 5))


class Interrogation(SimTest):
    def setUp(self):
        super().setUp()
        for command in ("point M_SP_NA_1 100=1 101=0", "point M_DP_TB_1 200=2",
                        "point M_ME_NC_1 300=1.5", "point M_IT_TB_1 400=77 seq=3",
                        "point M_PS_NA_1 600=0x0101:0x0001", "point M_EP_TD_1 700=2:10",
                        "point M_BO_NA_1 " + " ".join(f"{500 + i}=0x{i:x}" for i in range(60))):
            self.assertTrue(self.sim(command).startswith("done"), command)

    def summary(self, asdus):
        return [(codec.type_name(a.type_id), codec.CAUSES[a.cause], a.negative, a.ca,
                 [o[0] for o in a.objects][:2]) for a in asdus]

    def test_general_interrogation_answers_every_point_but_the_counters(self):
        # Protection events are events only: they are not interrogated.
        master = self.connect()
        master.command(codec.Asdu(100, 6, 1, 0, [(0, bytes((20,)))]))
        asdus = master.asdus(8)  # the 60 bitstrings take two ASDUs
        master.ack()
        self.assertEqual(self.summary(asdus), [
            ("C_IC_NA_1", "ACTIVATION_CON", False, 1, [0]),
            ("M_SP_NA_1", "INTERROGATED_BY_STATION", False, 1, [100, 101]),
            ("M_DP_NA_1", "INTERROGATED_BY_STATION", False, 1, [200]),
            ("M_BO_NA_1", "INTERROGATED_BY_STATION", False, 1, [500, 501]),
            ("M_BO_NA_1", "INTERROGATED_BY_STATION", False, 1, [530, 531]),
            ("M_ME_NC_1", "INTERROGATED_BY_STATION", False, 1, [300]),
            ("M_PS_NA_1", "INTERROGATED_BY_STATION", False, 1, [600]),
            ("C_IC_NA_1", "ACTIVATION_TERMINATION", False, 1, [0]),
        ])
        self.assertEqual(sum(len(a.objects) for a in asdus[3:5]), 60)
        self.assertEqual([o[1] for o in asdus[1].objects], [1, 0])
        self.assertEqual(asdus[6].objects[0][1:3], ((0x0101, 0x0001), 0))
        self.assertIn("gi 1 ca=1 qualifier=20 objects=65", self.sim.output())
        self.wire_check()

    def test_other_commands(self):
        master = self.connect()
        when = codec.parse_time("2026-12-17T10:00:01.250Z")
        cases = [
            # (ASDU the master sends, what comes back)
            (codec.Asdu(101, 6, 1, 0, [(0, bytes((5,)))]),
             [("C_CI_NA_1", "ACTIVATION_CON", False, 1, [0]),
              ("M_IT_NA_1", "REQUESTED_BY_GENERAL_COUNTER", False, 1, [400]),
              ("C_CI_NA_1", "ACTIVATION_TERMINATION", False, 1, [0])]),
            (codec.Asdu(103, 6, 1, 0, [(0, codec.cp56(when))]),
             [("C_CS_NA_1", "ACTIVATION_CON", False, 1, [0])]),
            (codec.Asdu(100, 6, 9, 0, [(0, bytes((20,)))]),
             [("C_IC_NA_1", "UNKNOWN_COMMON_ADDRESS", True, 9, [0])]),
            (codec.Asdu(100, 6, 0xFFFF, 0, [(0, bytes((21,)))]),
             [("C_IC_NA_1", "ACTIVATION_CON", False, 1, [0]),
              ("C_IC_NA_1", "ACTIVATION_TERMINATION", False, 1, [0])]),
            (codec.Asdu(100, 3, 1, 0, [(0, bytes((20,)))]),
             [("C_IC_NA_1", "UNKNOWN_CAUSE", True, 1, [0])]),
            (codec.Asdu(45, 6, 1, 0, [(5, bytes((1,)))]),
             [("45", "UNKNOWN_TYPE_ID", True, 1, [])]),
        ]
        for sent, expected in cases:
            master.command(sent)
            got = self.summary(master.asdus(len(expected)))
            master.ack()
            self.assertEqual(got, expected, codec.type_name(sent.type_id))
        self.assertIn("clock sync 1 2026-12-17T10:00:01.250+00:00", self.sim.output())
        self.wire_check()


class Windows(SimTest):
    options = ("--t3", "0", "--k", "3", "--w", "4", "--t2", "60")

    def test_w_received_frames_are_acknowledged_at_once(self):
        master = self.connect()
        self.sim("answer off")  # commands get no reply that could carry N(R)
        for _ in range(4):
            master.command(codec.Asdu(103, 6, 1, 0, [(0, codec.cp56(codec.parse_time("now")))]))
        # t2 is a minute: an acknowledgement within the deadline came from w.
        self.assertEqual(master.receive(1, "S")[0].nr, 4)
        self.wire_check()

    def test_k_unacknowledged_frames_stop_the_sending(self):
        master = self.connect()
        for address in range(5):
            self.sim(f"spont M_SP_NA_1 {address}=1")
        self.assertEqual([a.objects[0][0] for a in master.asdus(3)], [0, 1, 2])
        stats = self.sim.stats()
        self.assertEqual((stats["unacked"], stats["queued"]), ("3", "2"))
        master.ack()
        self.assertEqual([a.objects[0][0] for a in master.asdus(2)], [3, 4])
        master.ack()
        self.assertTrue(wait_for(lambda: self.sim.stats()["unacked"] == "0"))
        self.assertEqual(self.sim.stats()["max_ack_step"], "3")
        self.wire_check()


class Timers(SimTest):
    options = ("--t3", "0", "--w", "100", "--t2", "0.3", "--t1", "0.5")

    def test_t2_acknowledges_fewer_than_w(self):
        master = self.connect()
        self.sim("answer off")
        master.command(codec.Asdu(103, 6, 1, 0, [(0, codec.cp56(codec.parse_time("now")))]))
        self.assertEqual(master.receive(1, "S")[0].nr, 1)
        self.wire_check()

    def test_t1_closes_when_the_master_does_not_acknowledge(self):
        master = self.connect()
        self.sim("spont M_SP_NA_1 1=1")
        master.receive(1, "I")
        master.wait_closed()
        self.sim.wait_line("connection 1 closed: t1 expired: I-frame not acknowledged")
        self.wire_check()


class IdleTest(SimTest):
    options = ("--t3", "0.3", "--t1", "5")

    def test_t3_sends_testfr_and_the_con_clears_it(self):
        master = self.connect()
        self.assertEqual(master.receive(1, "U")[0].function, "TESTFR_ACT")
        master.u("TESTFR_CON")
        self.sim.wait_line("testfr con 1")
        # Idle again: the next test frame.
        self.assertEqual(master.receive(1, "U")[0].function, "TESTFR_ACT")
        master.u("TESTFR_CON")
        master.u("TESTFR_ACT")
        self.assertEqual(master.receive(1, "U")[0].function, "TESTFR_CON")
        self.wire_check()


class MasterFaults(SimTest):
    def test_faults_of_the_master_close_the_connection(self):
        cases = [
            # (what the master sends after STARTDT, the close reason)
            (codec.i_frame(1, 0, codec.Asdu(100, 6, 1, 0, [(0, b"\x14")]).encode()),
             "wrong N(S) 1, expected 0"),
            (codec.s_frame(3), "N(R) 3 acknowledges frames never sent"),
            (bytes((0x69, 4, 1, 0, 0, 0)), "bad frame: start octet 0x69"),
            (bytes((0x68, 3, 1, 0, 0)), "bad frame: length octet 3"),
            (bytes((0x68, 4, 0x0F, 0, 0, 0)), "bad frame: U-format 0x0f"),
        ]
        for number, (octets, reason) in enumerate(cases, 1):
            master = self.connect()
            master.send(octets)
            master.wait_closed()
            self.sim.wait_line(f"connection {number} closed: {reason}")

    def test_a_new_connection_replaces_the_old(self):
        first = self.connect()
        self.connect()
        first.wait_closed()
        self.sim.wait_line("connection 1 closed: replaced by connection 2")


class AckOff(SimTest):
    options = ("--t3", "0", "--w", "2")

    def test_ack_off_freezes_n_r_and_ack_on_resumes(self):
        master = self.connect()
        self.sim("ack off")
        for _ in range(3):
            master.command(codec.Asdu(103, 6, 1, 0, [(0, codec.cp56(codec.parse_time("now")))]))
        confirmations = master.receive(3, "I")
        self.assertEqual([apdu.nr for apdu in confirmations], [0, 0, 0])
        self.assertEqual(self.sim.stats()["vr"], "3")
        self.sim("ack on")
        master.command(codec.Asdu(103, 6, 1, 0, [(0, codec.cp56(codec.parse_time("now")))]))
        self.assertEqual(master.receive(1, "I")[0].nr, 4)
        self.wire_check()


class StationFaults(SimTest):
    def test_fault_commands(self):
        master = self.connect()
        self.sim("wrongns 3")
        self.sim("spont M_SP_NA_1 1=1")
        self.sim("spont M_SP_NA_1 2=1")
        self.assertEqual([apdu.ns for apdu in master.receive(2, "I")], [3, 1])
        self.sim("badnr")
        self.assertEqual(master.receive(1, "S")[0].nr, 5)
        self.sim("unknown 200 0102")
        unknown = master.receive(1, "I")[0]
        self.assertEqual(unknown.asdu, bytes((200, 1, 3, 0, 1, 0, 1, 0, 0, 1, 2)))
        self.sim("testfr")
        self.assertEqual(master.receive(1, "U")[0].function, "TESTFR_ACT")
        master.u("TESTFR_CON")
        self.sim("close")
        master.wait_closed()
        self.sim.wait_line("connection 1 closed: close by command")
        self.sim("stop")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.sim.port), timeout=DEADLINE)
        self.sim("start")
        self.connect()
        self.assertTrue(self.sim("close").startswith("done"))
        self.assertTrue(self.sim("close").startswith("error"))
        self.wire_check()


class StationActs(SimTest):
    def test_own_stopdt_holds_data_until_the_master_starts_again(self):
        master = self.connect()
        self.sim("stopdt")
        self.assertEqual(master.receive(1, "U")[0].function, "STOPDT_ACT")
        master.u("STOPDT_CON")
        self.sim.wait_line("stopdt con 1")
        self.sim("spont M_SP_NA_1 1=1")
        with self.assertRaises(AssertionError):
            master.receive(1, "I", timeout=1.0)
        master.start()
        self.assertEqual(master.asdus(1)[0].objects[0][0], 1)
        self.sim("startdt")
        self.assertEqual(master.receive(1, "U")[0].function, "STARTDT_ACT")
        master.u("STARTDT_CON")
        self.sim("endinit 2 ca=7")
        end = master.asdus(1)[0]
        self.assertEqual((end.type_id, end.cause, end.ca), (70, 4, 7))
        self.wire_check()


class SequenceWrap(SimTest):
    def test_numbers_run_past_32767_to_0(self):
        master = self.connect()
        count = codec.SEQ_MODULO + 100
        self.sim(f"flood {count} M_SP_NA_1 7")
        seen = []
        while len(seen) < count:
            batch = master.receive(min(12, count - len(seen)), "I")
            seen += [apdu.ns for apdu in batch]
            master.ack()
        self.assertEqual(seen, [n % codec.SEQ_MODULO for n in range(count)])
        self.assertTrue(wait_for(lambda: self.sim.stats()["unacked"] == "0"))
        self.assertEqual(self.sim.stats()["vs"], "100")
        self.wire_check()


class Floods(SimTest):
    def test_objects_per_asdu_rate_and_sending_time(self):
        master = self.connect()
        self.sim("flood 5 M_SP_TB_1 10 per=3 rate=20")
        asdus = master.asdus(5)
        master.ack()
        self.assertEqual([[o[0] for o in a.objects] for a in asdus], [[10, 11, 12]] * 5)
        self.assertEqual([o[1] for a in asdus for o in a.objects], [0, 1] * 7 + [0])
        times = [a.objects[0][3] for a in asdus]
        # Four gaps of at least 1/20 s; each tag is its ASDU's sending time.
        self.assertGreaterEqual((times[-1] - times[0]).total_seconds(), 0.19)
        self.assertEqual(times, sorted(times))
        self.sim.wait_line("flood sent 1")
        self.assertTrue(self.sim("flood 1 M_SP_NA_1 0 per=128").startswith("error"))
        self.assertTrue(self.sim("flood 1 M_ME_TF_1 0 per=20").startswith("error"))  # > 249
        self.wire_check()


class WireCheck(SimTest):
    """The check itself finds what it is there for."""

    def run_session(self, *commands):
        master = self.connect()
        for command in commands:
            self.sim(command)
        master.receive(len(commands), "I")
        master.close()
        self.assertEqual(self.sim.quit(), 0)

    def test_a_malformed_apdu_is_reported(self):
        # An M_SP_NA_1 whose object lacks its SIQ octet.
        self.run_session("spont M_SP_NA_1 1=1", "raw 68 0d 02 00 00 00 01 01 03 00 01 00 05 00 00")
        problems, _ = wire_check.check(self.sim.pcap, self.sim.trace, self.sim.port)
        self.assertTrue(any("malformed" in problem for problem in problems), problems)

    def test_a_trace_that_differs_from_the_wire_is_reported(self):
        self.run_session("spont M_SP_NA_1 1=1", "spont M_DP_NA_1 2=1")
        with open(self.sim.trace) as trace:
            lines = trace.read()
        cases = [("cot=3 neg=0", "cot=20 neg=0"), ("ioa=2", "ioa=3"), ("ca=1 ioa=1", "ca=2 ioa=1"),
                 ("type=3 ", "type=1 "), ("1 tx U STARTDT_CON\n", "")]
        for old, new in cases:
            with open(self.sim.trace, "w") as trace:
                trace.write(lines.replace(old, new, 1))
            problems, _ = wire_check.check(self.sim.pcap, self.sim.trace, self.sim.port)
            self.assertNotEqual(problems, [], old)
            self.assertIn("| tshark ", problems[0])


class Lifetime(unittest.TestCase):
    def test_end_of_standard_input_ends_it(self):
        process = subprocess.Popen([sys.executable, os.path.join(HERE, "iec_sim.py")],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertTrue(process.stdout.readline().startswith("listening tcp "))
        process.stdin.write("stats\n")
        process.stdin.close()
        self.assertEqual(process.wait(DEADLINE), 0)
        self.assertIn("done 1: stats", process.stdout.read())
        process.stdout.close()

    def test_usage_names_the_commands_and_the_end(self):
        result = subprocess.run([sys.executable, os.path.join(HERE, "iec_sim.py"), "--help"],
                                capture_output=True, text=True, check=True)
        self.assertIn("See the top of this file", result.stdout)
        with open(os.path.join(HERE, "iec_sim.py")) as source:
            text = source.read()
        self.assertIn("It ends on", text)


if __name__ == "__main__":
    unittest.main()
