"""The outstation: its point table, the listener and the one active link,
with the sequence numbers, the k and w windows and the t1, t2 and t3
timers of a controlled station, and the faults it makes on command.
"""
import collections
import socket
import time

import iec_codec as codec
from flood import Flood
from iec_codec import Asdu, FrameError

COUNTER_TYPES = (15, 37)
INTERROGATION, COUNTER_INTERROGATION, CLOCK_SYNC = 100, 101, 103


def say(text):
    print(text, flush=True)


class Settings:
    def __init__(self, ca=1, oa=0, k=12, w=8, t1=15.0, t2=10.0, t3=20.0):
        self.ca = ca
        self.oa = oa
        self.k = k
        self.w = w
        self.t1 = t1
        self.t2 = t2
        self.t3 = t3


class Point:
    __slots__ = ("type_id", "value", "quality", "when")

    def __init__(self, type_id, value, quality, when):
        self.type_id = type_id
        self.value = value
        self.quality = quality
        self.when = when


def object_octets(type_id, value, quality, when, time_invalid=False, summer=False):
    _, kind, tag = codec.TYPES[type_id]
    data = codec.encode_element(kind, value, quality)
    if tag:
        data += codec.cp56(when, time_invalid, summer)
    return data


def pack_asdus(type_id, cause, ca, oa, entries):
    """ASDUs of one type holding `entries` (address, object octets), as many
    objects in each as fit."""
    asdus = []
    batch = []
    size = 6
    for address, data in entries:
        if batch and (size + 3 + len(data) > codec.MAX_ASDU_LENGTH or len(batch) == 127):
            asdus.append(Asdu(type_id, cause, ca, oa, batch).encode())
            batch, size = [], 6
        batch.append((address, data))
        size += 3 + len(data)
    if batch:
        asdus.append(Asdu(type_id, cause, ca, oa, batch).encode())
    return asdus


class Link:
    """One TCP connection from a controlling station."""

    def __init__(self, station, sock, number, peer):
        self.station = station
        self.settings = station.settings
        self.sock = sock
        self.number = number
        self.peer = peer
        self.inbuf = bytearray()
        self.outbuf = bytearray()
        self.started = False
        self.vs = 0  # send sequence number of the next I-frame
        self.vr = 0  # receive sequence number: the N(S) expected next
        self.ack = 0  # the oldest of our I-frames not yet acknowledged
        self.acked_vr = 0  # the N(R) we last sent
        self.sent_times = collections.deque()  # one per unacknowledged I-frame
        self.rx_unacked = 0
        self.rx_first = None  # when the oldest unacknowledged I-frame came
        self.last_rx = time.monotonic()
        self.test_sent = None  # when our TESTFR act went out
        self.closed = False
        self.counts = collections.Counter()
        self.max_ack_step = 0
        self.pcap = None
        if station.pcap:
            self.pcap = station.pcap_stream(sock.getsockname(), peer)

    # ---- output ----

    def _emit(self, frame, apdu):
        if apdu:
            self.station.trace(self.number, "tx", apdu)
        if not self.outbuf:
            try:
                sent = self.sock.send(frame)
            except (BlockingIOError, InterruptedError):
                sent = 0
            except OSError as error:
                self.close(f"send failed: {error.strerror}", "tx", reset=True)
                return
            if self.pcap and sent:
                self.pcap.data("tx", frame[:sent])
            frame = frame[sent:]
        if frame:
            self.outbuf += frame
            self.station.want_write(self, True)

    def flush_out(self):
        try:
            sent = self.sock.send(self.outbuf)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as error:
            self.close(f"send failed: {error.strerror}", "tx", reset=True)
            return
        if self.pcap and sent:
            self.pcap.data("tx", bytes(self.outbuf[:sent]))
        del self.outbuf[:sent]
        if not self.outbuf:
            self.station.want_write(self, False)

    def send_raw(self, octets):
        """Octets as they are; traced as the APDUs they hold, if any."""
        if self.station.trace_file:
            try:
                for apdu in codec.split_apdus(bytearray(octets)):
                    self.station.trace(self.number, "tx", apdu)
            except FrameError as error:
                self.station.trace_file.write(f"{self.number} tx RAW ({error})\n")
        self._emit(octets, None)

    def send_u(self, name):
        self.counts["tx_u"] += 1
        self._emit(codec.u_frame(name), codec.Apdu("U", function=name))

    def send_s(self):
        self.counts["tx_s"] += 1
        self._acknowledged()
        self._emit(codec.s_frame(self.vr), codec.Apdu("S", nr=self.vr))

    def send_bad_nr(self):
        """An S-frame that acknowledges five frames the peer never sent."""
        nr = (self.vr + 5) % codec.SEQ_MODULO
        self.counts["tx_s"] += 1
        self._emit(codec.s_frame(nr), codec.Apdu("S", nr=nr))

    def _acknowledged(self):
        self.acked_vr = self.vr
        self.rx_unacked = 0
        self.rx_first = None

    def pump(self):
        """Sends queued ASDUs while data transfer is started and the k window
        has room."""
        queue = self.station.queue
        while (not self.closed and self.started and queue and
               (self.vs - self.ack) % codec.SEQ_MODULO < self.settings.k):
            head = queue[0]
            if isinstance(head, Flood):
                now = time.monotonic()
                if head.due(now) > now:
                    break
                asdu = head.take(now)
                if not head.remaining():
                    queue.popleft()
                    say(f"flood sent {self.number}")
            else:
                asdu = queue.popleft()
            self._send_i(asdu)

    def _send_i(self, asdu):
        ns = self.vs
        if self.station.wrong_ns:
            ns = (ns + self.station.wrong_ns) % codec.SEQ_MODULO
            self.station.wrong_ns = 0
            say(f"sent wrong N(S) {ns} instead of {self.vs}")
        if self.station.acking:
            self._acknowledged()
        nr = self.acked_vr
        self.vs = (self.vs + 1) % codec.SEQ_MODULO
        self.sent_times.append(time.monotonic())
        self.counts["tx_i"] += 1
        self._emit(codec.i_frame(ns, nr, asdu), codec.Apdu("I", ns=ns, nr=nr, asdu=asdu))

    # ---- input ----

    def readable(self, _mask=None):
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as error:
            self.close(f"receive failed: {error.strerror}", "rx", reset=True)
            return
        if not data:
            self.close("peer closed", "rx")
            return
        if self.pcap:
            self.pcap.data("rx", data)
        self.inbuf += data
        try:
            apdus = codec.split_apdus(self.inbuf)
        except FrameError as error:
            self.close(f"bad frame: {error}", "tx")
            return
        for apdu in apdus:
            if self.closed:
                return
            self.station.trace(self.number, "rx", apdu)
            self.handle(apdu)

    def handle(self, apdu):
        self.last_rx = time.monotonic()
        if apdu.form == "U":
            self.counts["rx_u"] += 1
            self.on_u(apdu.function)
        elif apdu.form == "S":
            self.counts["rx_s"] += 1
            self.check_nr(apdu.nr)
        else:
            self.counts["rx_i"] += 1
            self.on_i(apdu)

    def on_u(self, function):
        answering = self.station.answering
        if function == "TESTFR_CON":
            self.test_sent = None
            say(f"testfr con {self.number}")
            return
        say(f"{function.lower().replace('_', ' ')} {self.number}")
        if not answering or function.endswith("_CON"):
            return
        if function == "STARTDT_ACT":
            self.send_u("STARTDT_CON")
            self.started = True
            self.pump()
        elif function == "STOPDT_ACT":
            if self.rx_unacked and self.station.acking:
                self.send_s()
            self.started = False
            self.send_u("STOPDT_CON")
        elif function == "TESTFR_ACT":
            self.send_u("TESTFR_CON")

    def check_nr(self, nr):
        outstanding = (self.vs - self.ack) % codec.SEQ_MODULO
        step = (nr - self.ack) % codec.SEQ_MODULO
        if step > outstanding:
            self.counts["sequence_errors"] += 1
            self.close(f"N(R) {nr} acknowledges frames never sent (V(S) {self.vs}, "
                       f"oldest unacknowledged {self.ack})", "tx")
            return
        for _ in range(step):
            self.sent_times.popleft()
        self.ack = nr
        self.max_ack_step = max(self.max_ack_step, step)
        if step:
            self.pump()

    def on_i(self, apdu):
        if apdu.ns != self.vr:
            self.counts["sequence_errors"] += 1
            self.close(f"wrong N(S) {apdu.ns}, expected {self.vr}", "tx")
            return
        self.check_nr(apdu.nr)
        if self.closed:
            return
        self.vr = (self.vr + 1) % codec.SEQ_MODULO
        if not self.started:
            say(f"I-frame while stopped {self.number}")
        if self.station.acking:
            self.rx_unacked += 1
            if self.rx_first is None:
                self.rx_first = time.monotonic()
            if self.rx_unacked >= self.settings.w:
                self.send_s()
        if self.station.answering:
            self.station.command(self, apdu.asdu)

    # ---- timers ----

    def deadline(self):
        """The earliest time at which tick() has something to do."""
        times = []
        settings = self.settings
        if self.sent_times:
            times.append(self.sent_times[0] + settings.t1)
        if self.test_sent is not None:
            times.append(self.test_sent + settings.t1)
        if self.rx_unacked and self.rx_first is not None:
            times.append(self.rx_first + settings.t2)
        if settings.t3 > 0 and self.test_sent is None:
            times.append(self.last_rx + settings.t3)
        queue = self.station.queue
        window_open = (self.vs - self.ack) % codec.SEQ_MODULO < settings.k
        if self.started and window_open and queue and isinstance(queue[0], Flood):
            times.append(queue[0].due(time.monotonic()))
        return min(times) if times else None

    def tick(self, now):
        settings = self.settings
        if self.sent_times and now >= self.sent_times[0] + settings.t1:
            self.counts["t1_expiries"] += 1
            self.close("t1 expired: I-frame not acknowledged", "tx")
        elif self.test_sent is not None and now >= self.test_sent + settings.t1:
            self.counts["t1_expiries"] += 1
            self.close("t1 expired: TESTFR act not confirmed", "tx")
        if self.closed:
            return
        if self.rx_unacked and self.rx_first is not None and now >= self.rx_first + settings.t2:
            self.send_s()
        if settings.t3 > 0 and self.test_sent is None and now >= self.last_rx + settings.t3:
            self.send_testfr()
        self.pump()  # a flood with a rate goes on

    def send_act(self, name):
        """The station's own STARTDT or STOPDT act; after STOPDT it sends no
        data until the master's STARTDT act."""
        if name == "stopdt":
            self.started = False
        self.send_u(name.upper() + "_ACT")

    def send_testfr(self):
        self.test_sent = time.monotonic()
        self.send_u("TESTFR_ACT")

    # ---- end ----

    def close(self, reason, first, reset=False):
        """`first` is the side that ended it: "tx" for us, "rx" for the peer."""
        if self.closed:
            return
        self.closed = True
        if self.pcap:
            self.pcap.close(first, reset)
        if reset:
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                     b"\x01\x00\x00\x00\x00\x00\x00\x00")
            except OSError:
                pass
        say(f"connection {self.number} closed: {reason}")
        self.station.forget(self)
        self.sock.close()

    def stats(self):
        c = self.counts
        return (f"conn={self.number} started={int(self.started)} vs={self.vs} vr={self.vr} "
                f"ack={self.ack} unacked={(self.vs - self.ack) % codec.SEQ_MODULO} "
                f"rx_i={c['rx_i']} rx_s={c['rx_s']} rx_u={c['rx_u']} tx_i={c['tx_i']} "
                f"tx_s={c['tx_s']} tx_u={c['tx_u']} max_ack_step={self.max_ack_step}")


class Station:
    """The listener, the point table and the faults switched on by command.
    At most one link: a new connection replaces the one before it."""

    def __init__(self, settings, selector, host="127.0.0.1", port=0, pcap=None, trace=None):
        self.settings = settings
        self.selector = selector
        self.host = host
        self.port = port
        self.pcap = pcap  # a PcapLog or None
        self.trace_file = trace
        self.listener = None
        self.link = None
        self.connections = 0
        self.points = {}  # address -> Point
        self.queue = collections.deque()  # ASDUs and floods waiting to be sent
        self.acking = True
        self.answering = True
        self.wrong_ns = 0

    # ---- listener ----

    def listen(self):
        if self.listener:
            return
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.host, self.port))
        listener.listen(4)
        listener.setblocking(False)
        self.port = listener.getsockname()[1]
        self.listener = listener
        self.selector.register(listener, 1, self.accept)

    def stop_listening(self):
        if self.link:
            self.link.close("station stopped", "tx")
        if self.listener:
            self.selector.unregister(self.listener)
            self.listener.close()
            self.listener = None

    def accept(self, _mask=None):
        try:
            sock, peer = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connections += 1
        if self.link:
            self.link.close(f"replaced by connection {self.connections}", "tx")
        self.link = Link(self, sock, self.connections, peer)
        self.selector.register(sock, 1, self.link.readable)
        say(f"connection {self.connections} from {peer[0]}:{peer[1]}")

    def want_write(self, link, on):
        events = 3 if on else 1
        self.selector.modify(link.sock, events, self._ready_of(link) if on else link.readable)

    @staticmethod
    def _ready_of(link):
        def ready(mask):
            if mask & 2:
                link.flush_out()
            if mask & 1 and not link.closed:
                link.readable()
        return ready

    def forget(self, link):
        try:
            self.selector.unregister(link.sock)
        except (KeyError, ValueError):
            pass
        if self.link is link:
            self.link = None

    def pcap_stream(self, local, peer):
        from pcap_log import PcapStream
        return PcapStream(self.pcap, local, peer)

    def trace(self, number, direction, apdu):
        if self.trace_file:
            self.trace_file.write(f"{number} {direction} {codec.describe(apdu)}\n")

    # ---- data ----

    def queued(self):
        """ASDUs waiting, those a flood has still to make included."""
        return sum(item.remaining() if isinstance(item, Flood) else 1 for item in self.queue)

    def send(self, asdus):
        self.queue.extend(asdus)
        if self.link:
            self.link.pump()

    def set_point(self, address, type_id, value, quality, when):
        self.points[address] = Point(type_id, value, quality, when)

    def interrogation_asdus(self, cause, counters):
        """The table's points (their plain form, without time tag) in ASDUs,
        by type in address order: counters only, or everything else."""
        by_type = collections.defaultdict(list)
        for address in sorted(self.points):
            point = self.points[address]
            type_id = codec.PLAIN_FORM.get(point.type_id, point.type_id)
            if (type_id in COUNTER_TYPES) != counters or type_id == 70 or \
                    type_id in codec.EVENT_TYPES:
                continue
            by_type[type_id].append(
                (address, object_octets(type_id, point.value, point.quality, None)))
        asdus = []
        for type_id in sorted(by_type):
            asdus += pack_asdus(type_id, cause, self.settings.ca, self.settings.oa,
                                by_type[type_id])
        return asdus

    # ---- commands of the controlling station ----

    def command(self, link, octets):
        try:
            asdu = codec.parse_asdu(octets)
        except FrameError as error:
            say(f"bad ASDU {link.number}: {error}")
            return
        name = codec.type_name(asdu.type_id)

        def mirror(cause, negative=False):
            # A broadcast is answered with the station's own common address.
            ca = self.settings.ca if asdu.ca == codec.BROADCAST_CA else asdu.ca
            head = bytes((octets[0], octets[1],
                          cause | (0x80 if asdu.test else 0) | (0x40 if negative else 0),
                          octets[3], ca & 0xFF, ca >> 8))
            return head + octets[6:]

        if asdu.type_id not in (INTERROGATION, COUNTER_INTERROGATION, CLOCK_SYNC):
            say(f"command {link.number} type={name} cot={asdu.cause}: unknown type")
            self.send([mirror(44, True)])
            return
        if asdu.ca not in (self.settings.ca, codec.BROADCAST_CA):
            say(f"command {link.number} type={name} ca={asdu.ca}: unknown common address")
            self.send([mirror(46, True)])
            return
        if asdu.cause == 8 and asdu.type_id != CLOCK_SYNC:
            say(f"deactivation {link.number} type={name}")
            self.send([mirror(9)])
            return
        if asdu.cause != 6:
            say(f"command {link.number} type={name} cot={asdu.cause}: unknown cause")
            self.send([mirror(45, True)])
            return
        value = asdu.objects[0][1]
        if asdu.type_id == CLOCK_SYNC:
            say(f"clock sync {link.number} {value.isoformat(timespec='milliseconds')}")
            self.send([mirror(7)])
            return
        counters = asdu.type_id == COUNTER_INTERROGATION
        if counters:
            cause = 37
        else:
            cause = value if 20 <= value <= 36 else None
        if cause is None:
            say(f"interrogation {link.number} qoi={value}: not served")
            self.send([mirror(7, True)])
            return
        answers = self.interrogation_asdus(cause, counters) if cause in (20, 37) else []
        objects = sum(answers_count(answer) for answer in answers)
        kind = "ci" if counters else "gi"
        say(f"{kind} {link.number} ca={asdu.ca} qualifier={value} objects={objects}")
        self.send([mirror(7)] + answers + [mirror(10)])


def answers_count(asdu_octets):
    return asdu_octets[1] & 0x7F
