"""A pcap file of the simulator's own TCP connections, both directions, as
raw IPv4 packets: a handshake when a connection opens, one segment per
chunk of bytes that went out or came in, and the closing segments. The
sequence numbers follow the bytes, so a decoder reassembles the stream as
it would from a capture on the loopback.
"""
import socket
import struct
import time

LINKTYPE_RAW = 101
MAX_SEGMENT = 32768

SYN, FIN, RST, PSH, ACK = 0x02, 0x01, 0x04, 0x08, 0x10


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class PcapLog:
    def __init__(self, path):
        self.file = open(path, "wb")
        # microsecond timestamps, version 2.4, snap length, raw IP
        self.file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, LINKTYPE_RAW))
        self.ident = 0

    def close(self):
        self.file.close()

    def flush(self):
        self.file.flush()

    def _packet(self, source, target, seq, ack, flags, payload=b""):
        self.ident = (self.ident + 1) & 0xFFFF
        src_ip, dst_ip = socket.inet_aton(source[0]), socket.inet_aton(target[0])
        tcp = struct.pack("!HHIIBBHHH", source[1], target[1], seq & 0xFFFFFFFF,
                          ack & 0xFFFFFFFF, 5 << 4, flags, 65535, 0, 0)
        pseudo = src_ip + dst_ip + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
        sum_tcp = checksum(pseudo + tcp + payload)
        tcp = tcp[:16] + struct.pack("!H", sum_tcp) + tcp[18:]
        total = 20 + len(tcp) + len(payload)
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, self.ident, 0x4000, 64, 6, 0, src_ip,
                         dst_ip)
        ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
        now = time.time()
        seconds = int(now)
        self.file.write(struct.pack("<IIII", seconds, int((now - seconds) * 1e6), total, total))
        self.file.write(ip + tcp + payload)


class PcapStream:
    """One TCP connection between the station (server side) and a master."""

    def __init__(self, log, station, master):
        self.log = log
        self.station = station
        self.master = master
        self.seq = {"tx": 100000, "rx": 500000}  # next sequence number per direction
        log._packet(master, station, self.seq["rx"] - 1, 0, SYN)
        log._packet(station, master, self.seq["tx"] - 1, self.seq["rx"], SYN | ACK)
        log._packet(master, station, self.seq["rx"], self.seq["tx"], ACK)

    def _ends(self, direction):
        if direction == "tx":
            return self.station, self.master, "rx"
        return self.master, self.station, "tx"

    def data(self, direction, payload):
        source, target, other = self._ends(direction)
        for at in range(0, len(payload), MAX_SEGMENT):
            chunk = payload[at:at + MAX_SEGMENT]
            self.log._packet(source, target, self.seq[direction], self.seq[other], PSH | ACK,
                             chunk)
            self.seq[direction] += len(chunk)

    def close(self, first, reset=False):
        """`first` is the direction that ended the connection."""
        source, target, other = self._ends(first)
        if reset:
            self.log._packet(source, target, self.seq[first], self.seq[other], RST | ACK)
            return
        self.log._packet(source, target, self.seq[first], self.seq[other], FIN | ACK)
        self.seq[first] += 1
        self.log._packet(target, source, self.seq[other], self.seq[first], FIN | ACK)
        self.seq[other] += 1
        self.log._packet(source, target, self.seq[first], self.seq[other], ACK)
