#!/usr/bin/python3
"""iec_sim: an IEC 60870-5-104 outstation (controlled station) for tests,
benchmarks and the demo. Python 3 standard library only.

    iec_sim.py [--host ADDR] [--port PORT] [--ca N] [--oa N] [--k N] [--w N]
               [--t1 S] [--t2 S] [--t3 S] [--control FIFO] [--pcap FILE]
               [--trace FILE]

It listens on ADDR:PORT (127.0.0.1, port 0 picks a free one) and prints
"listening tcp PORT". One controlling station at a time: a new connection
replaces the one before. It answers STARTDT, STOPDT and TESTFR, acknowledges
received I-frames after w of them or after t2, sends at most k frames
without acknowledgement, closes the connection when its own frames stay
unacknowledged for t1, and sends TESTFR act after t3 without input (0: never).
A general interrogation (C_IC_NA_1) is answered with its confirmation, the
points of the table (cause 20, without time tags) and its termination; a
counter interrogation (C_CI_NA_1) with the counters (cause 37); a clock
synchronisation (C_CS_NA_1) with its confirmation. Any other command gets a
negative confirmation with cause 44 (unknown type).

Commands, one per line, come from FIFO (made by the caller with mkfifo) or,
without --control, from standard input. Each is acknowledged with
"done N: COMMAND" or "error N: COMMAND: WHY" (N counts from 1).

    point TYPE IOA=VALUE... [OPTIONS]   set points of the table, send nothing
    spont TYPE IOA=VALUE... [OPTIONS]   set them and send them (cause 3)
    flood COUNT TYPE IOA [VALUE] [per=N] [rate=R]
                                        COUNT ASDUs (cause 3) of N objects
                                        each (default 1) from IOA on, at
                                        most R a second (default: as fast as
                                        k allows); values alternate (single,
                                        double) or count up from VALUE;
                                        time tags hold the sending time
    endinit [COI] [ca=N]                M_EI_NA_1, cause 4 (common address N)
    unknown TYPEID [HEX]                an ASDU of that type (payload HEX,
                                        default 4 zero octets after IOA 1)
    raw HEX                             these octets as they are
    testfr                              TESTFR act now
    startdt | stopdt                    the station's own STARTDT act |
                                        STOPDT act (it sends no data until
                                        the master starts data transfer
                                        again)
    ack on|off                          stop or resume acknowledging
                                        received I-frames (S-frames and N(R))
    answer on|off                       stop or resume answering U-format
                                        acts and commands
    wrongns [DELTA]                     the next I-frame goes out with N(S)
                                        off by DELTA (default 1)
    badnr                               an S-frame acknowledging 5 frames
                                        the peer never sent
    close | reset                       end the connection (FIN | RST)
    stop | start                        stop listening (and close) | listen
                                        again on the same port
    stats                               print "stats ..." of the link
    quit                                end

TYPE is a name (M_SP_TB_1) or a number. VALUE: 0/1 (single), 0..3 (double),
-64..63 with a "t" suffix for transient (step position), an integer or
0x... (bitstring, scaled, counter), a number (normalized -1..1, float);
two numbers A:B for the packed and protection types (B defaults to 0):
status bits:change bits (M_PS_NA_1), event state 0..3:elapsed ms
(M_EP_TD_1), start flags 0..63:relay duration ms (M_EP_TE_1), output
circuit flags 0..15:relay operating time ms (M_EP_TF_1). The protection
events are never part of an interrogation, and none of these four floods.
OPTIONS: q=iv,nt,sb,bl,ov (counter: iv,ca,cy; protection: iv,nt,sb,bl,ei)
or q=NUMBER for the quality bits; seq=N (counter sequence number);
t=now|ISO-8601 (time tag of the tagged types, default now, UTC when no
zone); tiv (time tag marked invalid); su (the time tag's summer-time bit
set, its fields those of t all the same); cot=NAME|N; ca=N; oa=N; sq
(sequence form, consecutive addresses); test; neg.

Events are printed one per line: "connection N from HOST:PORT",
"connection N closed: REASON", "startdt act N", "stopdt act N",
"testfr act N", "testfr con N", "gi N ca=CA qualifier=Q objects=M",
"ci N ...", "clock sync N TIME", "command N ...", "flood sent N".

--pcap writes every connection's bytes, both directions, as a pcap file
(raw IPv4); --trace writes one line per APDU ("CONN tx|rx DESCRIPTION").
Both are complete once the simulator has ended.

It ends on "quit", at the end of standard input when that is the command
source, or on SIGTERM or SIGINT; each closes the connections and the files.
"""
import argparse
import os
import selectors
import signal
import sys
import time

import iec_codec as codec
from iec_codec import Asdu, FrameError
from flood import Flood
from pcap_log import PcapLog
from station import Settings, Station, object_octets, say

OPTION_KEYS = ("q", "seq", "t", "cot", "ca", "oa")
FLAGS = ("tiv", "su", "sq", "test", "neg")


def parse_value(kind, text):
    if kind in codec.PAIR_KINDS:
        first, _, second = text.partition(":")
        return (int(first, 0), int(second or "0", 0))
    if kind == "st":
        transient = text.endswith("t")
        return (int(text.rstrip("t"), 0), transient)
    if kind in ("nva", "nva_noq", "float"):
        return float(text)
    return int(text, 0)


def parse_quality(kind, text):
    if not text:
        return 0
    if text[0].isdigit():
        return int(text, 0)
    names = codec.QUALITY_BITS
    if kind == "bcr":
        names = codec.COUNTER_BITS
    elif kind in ("sep", "spe", "oci"):
        names = codec.PROTECTION_BITS
    bits = 0
    for name in text.split(","):
        if name not in names:
            raise FrameError(f"unknown quality flag {name}")
        bits |= names[name]
    return bits


def parse_objects(station, words):
    """TYPE IOA=VALUE... [OPTIONS] -> (type, [(address, value)], options)."""
    type_id = codec.type_code(words[0])
    if type_id not in codec.TYPES or type_id >= 100:
        raise FrameError(f"{words[0]} is not a monitoring type of the table")
    kind = codec.TYPES[type_id][1]
    options = {"cot": "3", "ca": str(station.settings.ca), "oa": str(station.settings.oa)}
    flags = set()
    values = []
    for word in words[1:]:
        key, equals, rest = word.partition("=")
        if key in OPTION_KEYS and equals:
            options[key] = rest
        elif word in FLAGS:
            flags.add(word)
        elif equals:
            values.append((int(key, 0), parse_value(kind, rest)))
        else:
            raise FrameError(f"cannot read {word}")
    if not values:
        raise FrameError("no IOA=VALUE")
    quality = parse_quality(kind, options.get("q", ""))
    if kind == "bcr":
        quality = (quality & 0xE0) | (int(options.get("seq", "0"), 0) & 0x1F)
    options["quality"] = quality
    options["when"] = codec.parse_time(options.get("t", "now"))
    return type_id, values, options, flags


def objects_command(station, words, send):
    type_id, values, options, flags = parse_objects(station, words)
    entries = []
    for address, value in values:
        station.set_point(address, type_id, value, options["quality"], options["when"])
        entries.append((address, object_octets(type_id, value, options["quality"],
                                               options["when"], "tiv" in flags, "su" in flags)))
    if send:
        asdu = Asdu(type_id, codec.cause_code(options["cot"]), int(options["ca"], 0),
                    int(options["oa"], 0), entries, sequence="sq" in flags,
                    test="test" in flags, negative="neg" in flags)
        station.send([asdu.encode()])


def flood_command(station, words):
    """COUNT TYPE IOA [VALUE] [per=N] [rate=R]"""
    options = dict(word.split("=", 1) for word in words if "=" in word)
    words = [word for word in words if "=" not in word]
    count, type_id, address = int(words[0]), codec.type_code(words[1]), int(words[2], 0)
    if type_id not in codec.TYPES or type_id >= 70 or codec.TYPES[type_id][1] in codec.PAIR_KINDS:
        raise FrameError(f"{words[1]} is not a type that floods")
    if count < 1:
        raise FrameError("count below 1")
    start = parse_value(codec.TYPES[type_id][1], words[3]) if len(words) > 3 else 0
    per, rate = int(options.get("per", "1")), float(options.get("rate", "0"))
    if not 1 <= per <= 127 or rate < 0:
        raise FrameError("per from 1 to 127, rate not negative")
    station.send([Flood(station.settings, type_id, address, start, count, per, rate)])


def switch(word):
    if word not in ("on", "off"):
        raise FrameError("on or off")
    return word == "on"


def apply(station, words):
    """Runs one control command; False for quit."""
    command, args = words[0], words[1:]
    link = station.link
    if command in ("point", "spont"):
        objects_command(station, args, command == "spont")
    elif command == "flood":
        flood_command(station, args)
    elif command == "endinit":
        options = dict(word.split("=", 1) for word in args if "=" in word)
        plain = [word for word in args if "=" not in word]
        coi = int(plain[0], 0) if plain else 0
        ca = int(options.get("ca", str(station.settings.ca)), 0)
        station.send([Asdu(70, 4, ca, station.settings.oa, [(0, bytes((coi,)))]).encode()])
    elif command == "unknown":
        payload = bytes.fromhex(args[1]) if len(args) > 1 else bytes(4)
        asdu = bytes((int(args[0], 0), 1, 3, station.settings.oa,
                      station.settings.ca & 0xFF, station.settings.ca >> 8, 1, 0, 0)) + payload
        station.send([asdu])
    elif command == "raw":
        require(link).send_raw(bytes.fromhex("".join(args)))
    elif command == "testfr":
        require(link).send_testfr()
    elif command in ("startdt", "stopdt"):
        require(link).send_act(command)
    elif command == "ack":
        station.acking = switch(args[0])
    elif command == "answer":
        station.answering = switch(args[0])
    elif command == "wrongns":
        station.wrong_ns = int(args[0]) if args else 1
    elif command == "badnr":
        require(link).send_bad_nr()
    elif command in ("close", "reset"):
        require(link).close(f"{command} by command", "tx", reset=command == "reset")
    elif command == "stop":
        station.stop_listening()
    elif command == "start":
        station.listen()
    elif command == "stats":
        say("stats " + (link.stats() if link else "conn=none") +
            f" queued={station.queued()} connections={station.connections}")
    elif command == "quit":
        return False
    else:
        raise FrameError(f"unknown command {command}")
    return True


def require(link):
    if link is None:
        raise FrameError("no connection")
    return link


class Control:
    """Reads command lines from a descriptor that the loop watches."""

    def __init__(self, station, fd, ends):
        self.station = station
        self.fd = fd
        self.ends = ends  # whether the end of input ends the simulator
        self.buffer = b""
        self.count = 0
        self.running = True

    def readable(self, _mask=None):
        data = os.read(self.fd, 4096)
        if not data:
            if self.ends:
                self.running = False
            return
        self.buffer += data
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            text = line.decode(errors="replace").strip()
            if not text or not self.running:
                continue
            self.count += 1
            try:
                self.running = apply(self.station, text.split())
            except (FrameError, ValueError, IndexError, KeyError, OverflowError) as error:
                say(f"error {self.count}: {text}: {error}")
                continue
            say(f"done {self.count}: {text}")


def main():
    parser = argparse.ArgumentParser(description="IEC 60870-5-104 outstation simulator",
                                     epilog="See the top of this file for the commands.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--ca", type=int, default=1, help="common address (default 1)")
    parser.add_argument("--oa", type=int, default=0, help="originator address it sends")
    parser.add_argument("--k", type=int, default=12)
    parser.add_argument("--w", type=int, default=8)
    parser.add_argument("--t1", type=float, default=15.0)
    parser.add_argument("--t2", type=float, default=10.0)
    parser.add_argument("--t3", type=float, default=20.0)
    parser.add_argument("--control", metavar="FIFO")
    parser.add_argument("--pcap", metavar="FILE")
    parser.add_argument("--trace", metavar="FILE")
    args = parser.parse_args()
    if not 1 <= args.k <= 32767 or not 1 <= args.w <= 32767:
        parser.error("k and w must be from 1 to 32767")

    selector = selectors.DefaultSelector()
    pcap = PcapLog(args.pcap) if args.pcap else None
    trace = open(args.trace, "w", encoding="ascii") if args.trace else None
    settings = Settings(args.ca, args.oa, args.k, args.w, args.t1, args.t2, args.t3)
    station = Station(settings, selector, args.host, args.port, pcap, trace)
    station.listen()
    say(f"listening tcp {station.port}")

    if args.control:
        # Opened for reading and writing: the FIFO never reports an end while
        # writers come and go.
        fd = os.open(args.control, os.O_RDWR | os.O_NONBLOCK)
        control = Control(station, fd, False)
    else:
        fd = sys.stdin.fileno()
        control = Control(station, fd, True)
    selector.register(fd, selectors.EVENT_READ, control.readable)

    def ask_stop(_signum, _frame):
        control.running = False
    signal.signal(signal.SIGTERM, ask_stop)
    signal.signal(signal.SIGINT, ask_stop)

    while control.running:
        link = station.link
        deadline = link.deadline() if link else None
        timeout = None if deadline is None else max(0.0, deadline - time.monotonic())
        if pcap or trace:
            # Written out whenever the loop is about to wait, so that a reader
            # sees whole records.
            timeout = min(timeout, 0.2) if timeout is not None else 0.2
        for key, mask in selector.select(timeout):
            key.data(mask)
        if station.link:
            station.link.tick(time.monotonic())
        if pcap:
            pcap.flush()
        if trace:
            trace.flush()

    station.stop_listening()
    if pcap:
        pcap.close()
    if trace:
        trace.close()


if __name__ == "__main__":
    main()
