"""Floods: streams of spontaneous ASDUs made at the moment they are sent, so
that a long one costs no memory and each time tag holds its sending time
(which lets a receiver measure its latency)."""
import datetime

import iec_codec as codec
from iec_codec import Asdu


def flood_value(kind, start, index):
    """The index-th value of a flood: single points alternate, double points
    go between off and on, the others count up from the start and wrap
    within their range."""
    if kind == "sp":
        return (int(start) + index) % 2
    if kind == "dp":
        return 1 + (int(start) - 1 + index) % 2
    if kind == "st":
        return ((start[0] + index + 64) % 128 - 64, False)
    if kind == "float":
        return start + index
    if kind in ("nva", "nva_noq"):
        return ((codec.normalized(start) + index + 32768) % 65536 - 32768) / 32768
    if kind == "sva":
        return (start + index + 32768) % 65536 - 32768
    return (start + index) % 2**31


class Flood:
    """COUNT ASDUs of PER objects each (addresses from ADDRESS on), at most
    RATE ASDUs a second (0: as fast as the window allows)."""

    def __init__(self, settings, type_id, address, start, count, per=1, rate=0.0):
        self.settings = settings
        self.type_id = type_id
        self.kind = codec.TYPES[type_id][1]
        self.tagged = codec.TYPES[type_id][2] > 0
        self.address = address
        self.start = start
        self.count = count
        self.per = per
        self.rate = rate
        self.index = 0
        self.began = None  # when the first one went out
        # Checked here, so that a flood too big for one ASDU is refused at
        # once and not when its first ASDU is due.
        self.make_one(0, datetime.datetime.now(datetime.timezone.utc))

    def remaining(self):
        return self.count - self.index

    def due(self, now):
        """When the next ASDU may go (monotonic seconds)."""
        if not self.rate or self.began is None:
            return now
        return self.began + self.index / self.rate

    def make_one(self, index, when):
        objects = []
        for offset in range(self.per):
            value = flood_value(self.kind, self.start, index * self.per + offset)
            data = codec.encode_element(self.kind, value, 0)
            if self.tagged:
                data += codec.cp56(when)
            objects.append((self.address + offset, data))
        return Asdu(self.type_id, 3, self.settings.ca, self.settings.oa, objects).encode()

    def take(self, now):
        if self.began is None:
            self.began = now
        asdu = self.make_one(self.index, datetime.datetime.now(datetime.timezone.utc))
        self.index += 1
        return asdu
