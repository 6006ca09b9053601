#!/usr/bin/python3
"""Tests of the simulated PLC's stop and start over TCP: what a client sees,
and that the port stays the PLC's while it is stopped.

    python3 -m unittest plc_selftest            (from this directory)
"""
import errno
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# How long the PLC may take for a step; generous, the machine may be loaded.
STEP_SECONDS = 20.0


class Plc:
    """plc_sim over TCP as a child process, commanded through its FIFO."""

    def __init__(self, directory):
        self.out = os.path.join(directory, "plc.out")
        self.fifo = os.path.join(directory, "plc.control")
        os.mkfifo(self.fifo)
        with open(self.out, "w") as out:
            self.process = subprocess.Popen(
                # By its own first line: the Python that has pymodbus.
                [os.path.join(HERE, "plc_sim.py"), "--control", self.fifo, "--tcp", "0"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.commands = 0
        listening = self.wait_output(r"(?m)^listening tcp (\d+)$")
        if not listening:
            self.process.kill()
            raise AssertionError("plc_sim did not start:\n" + self.output())
        self.port = int(listening.group(1))

    def output(self):
        with open(self.out) as out:
            return out.read()

    def wait_output(self, pattern):
        """The first match of `pattern` in the output once there is one;
        None when none came within STEP_SECONDS."""
        give_up = time.monotonic() + STEP_SECONDS
        match = re.search(pattern, self.output())
        while not match and time.monotonic() < give_up:
            time.sleep(0.05)
            match = re.search(pattern, self.output())
        return match

    def command(self, text):
        with open(self.fifo, "w") as fifo:
            fifo.write(text + "\n")
        self.commands += 1
        done = "done %d: %s\n" % (self.commands, text)
        if not self.wait_output(re.escape(done)):
            raise AssertionError("no %r:\n%s" % (done, self.output()))

    def close(self):
        if self.process.poll() is None:
            self.command("quit")
            self.process.wait(STEP_SECONDS)


def read_holding(connection, address):
    """Reads one holding register of unit 1; the value, or None when the
    connection ends or fails."""
    try:
        connection.sendall(struct.pack(">HHHBBHH", 7, 0, 6, 1, 3, address, 1))
        answer = connection.recv(64)
    except OSError:
        return None
    if len(answer) != 11:
        return None
    return struct.unpack(">H", answer[9:11])[0]


class StopAndStart(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plc-selftest-")
        self.plc = Plc(self.dir)

    def tearDown(self):
        self.plc.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.plc.port), timeout=STEP_SECONDS)

    def test_a_stopped_plc_refuses_and_keeps_its_port(self):
        self.plc.command("set holding 10 42")
        with self.connect() as before:
            self.assertEqual(read_holding(before, 10), 42)
            self.plc.command("stop")
            # The open connection is closed, not served on.
            self.assertIsNone(read_holding(before, 10))
        with self.assertRaises(ConnectionRefusedError):
            self.connect()
        # No other program can take the port meanwhile.
        other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        with other, self.assertRaises(OSError) as taken:
            other.bind(("127.0.0.1", self.plc.port))
            other.listen(1)
        self.assertEqual(taken.exception.errno, errno.EADDRINUSE)

        self.plc.command("start")
        with self.connect() as after:
            self.assertEqual(read_holding(after, 10), 42)

    def test_stop_and_start_again_and_again(self):
        for value in range(3):
            self.plc.command("set holding 5 %d" % value)
            self.plc.command("stop")
            self.plc.command("start")
            with self.connect() as connection:
                self.assertEqual(read_holding(connection, 5), value)


if __name__ == "__main__":
    unittest.main()
