"""Frames of an IEC 60870-5-104 link, written and read by the outstation
simulator: the APCI (I, S and U formats), ASDUs with the 104 address sizes
(cause of transmission 2 octets, common address 2, object address 3) and
the element types that a monitoring direction carries.

Everything here is pure: bytes in, values out, or the reverse.
"""
import datetime
import struct

START = 0x68
MAX_APDU_LENGTH = 253  # the length octet counts the four control octets too
MAX_ASDU_LENGTH = MAX_APDU_LENGTH - 4
SEQ_MODULO = 32768
BROADCAST_CA = 0xFFFF

# U-format functions: the first control octet of each.
U_FUNCTIONS = {
    0x07: "STARTDT_ACT",
    0x0B: "STARTDT_CON",
    0x13: "STOPDT_ACT",
    0x23: "STOPDT_CON",
    0x43: "TESTFR_ACT",
    0x83: "TESTFR_CON",
}
U_CODES = {name: code for code, name in U_FUNCTIONS.items()}

# Causes of transmission (six bits).
CAUSES = {
    1: "PERIODIC",
    2: "BACKGROUND_SCAN",
    3: "SPONTANEOUS",
    4: "INITIALIZED",
    5: "REQUEST",
    6: "ACTIVATION",
    7: "ACTIVATION_CON",
    8: "DEACTIVATION",
    9: "DEACTIVATION_CON",
    10: "ACTIVATION_TERMINATION",
    11: "RETURN_INFO_REMOTE",
    12: "RETURN_INFO_LOCAL",
    13: "FILE_TRANSFER",
    20: "INTERROGATED_BY_STATION",
    37: "REQUESTED_BY_GENERAL_COUNTER",
    44: "UNKNOWN_TYPE_ID",
    45: "UNKNOWN_CAUSE",
    46: "UNKNOWN_COMMON_ADDRESS",
    47: "UNKNOWN_INFORMATION_OBJECT_ADDRESS",
}
CAUSE_CODES = {name: code for code, name in CAUSES.items()}
CAUSE_CODES.update({"spont": 3, "per": 1, "back": 2, "req": 5, "init": 4, "inrogen": 20})

# Element kinds: (octets of the element without its time tag).
KIND_SIZES = {
    "sp": 1,  # SIQ
    "dp": 1,  # DIQ
    "st": 2,  # VTI + QDS
    "bo": 5,  # BSI + QDS
    "nva": 3,  # normalized value + QDS
    "sva": 3,  # scaled value + QDS
    "float": 5,  # IEEE 754 short + QDS
    "bcr": 5,  # binary counter reading
    "nva_noq": 2,  # normalized value without quality
    "ps": 5,  # SCD (16 status, 16 change bits) + QDS
    "sep": 3,  # SEP (event state and quality) + CP16Time2a elapsed time
    "spe": 4,  # SPE (start events) + QDP + CP16Time2a relay duration
    "oci": 4,  # OCI (output circuit information) + QDP + CP16Time2a relay operating time
    "coi": 1,  # cause of initialisation
    "qoi": 1,  # qualifier of interrogation
    "qcc": 1,  # qualifier of counter interrogation
    "time": 7,  # the clock synchronisation's CP56Time2a
}

# Type identification: number -> (name, element kind, time tag octets).
TYPES = {
    1: ("M_SP_NA_1", "sp", 0),
    3: ("M_DP_NA_1", "dp", 0),
    5: ("M_ST_NA_1", "st", 0),
    7: ("M_BO_NA_1", "bo", 0),
    9: ("M_ME_NA_1", "nva", 0),
    11: ("M_ME_NB_1", "sva", 0),
    13: ("M_ME_NC_1", "float", 0),
    15: ("M_IT_NA_1", "bcr", 0),
    20: ("M_PS_NA_1", "ps", 0),
    21: ("M_ME_ND_1", "nva_noq", 0),
    30: ("M_SP_TB_1", "sp", 7),
    31: ("M_DP_TB_1", "dp", 7),
    32: ("M_ST_TB_1", "st", 7),
    33: ("M_BO_TB_1", "bo", 7),
    34: ("M_ME_TD_1", "nva", 7),
    35: ("M_ME_TE_1", "sva", 7),
    36: ("M_ME_TF_1", "float", 7),
    37: ("M_IT_TB_1", "bcr", 7),
    38: ("M_EP_TD_1", "sep", 7),
    39: ("M_EP_TE_1", "spe", 7),
    40: ("M_EP_TF_1", "oci", 7),
    70: ("M_EI_NA_1", "coi", 0),
    100: ("C_IC_NA_1", "qoi", 0),
    101: ("C_CI_NA_1", "qcc", 0),
    103: ("C_CS_NA_1", "time", 0),
}
TYPE_CODES = {entry[0]: code for code, entry in TYPES.items()}

# A time-tagged type and its plain form (what an interrogation answers with).
PLAIN_FORM = {30: 1, 31: 3, 32: 5, 33: 7, 34: 9, 35: 11, 36: 13, 37: 15}
# Events of protection equipment: they have no plain form and are never part
# of an interrogation.
EVENT_TYPES = (38, 39, 40)
# Kinds whose value is a pair: (status bits, change bits) or (flags or event
# state, CP16Time2a milliseconds).
PAIR_KINDS = {"ps": (0xFFFF, 0xFFFF), "sep": (0x03, 0xFFFF), "spe": (0x3F, 0xFFFF),
              "oci": (0x0F, 0xFFFF)}

# Quality bits by name. SIQ and DIQ share IV NT SB BL with the QDS octet;
# OV exists in QDS only. The counter reading has IV, CA (adjusted) and CY.
QUALITY_BITS = {"iv": 0x80, "nt": 0x40, "sb": 0x20, "bl": 0x10, "ov": 0x01}
COUNTER_BITS = {"iv": 0x80, "ca": 0x40, "cy": 0x20}
# SEP and QDP: the four of SIQ and EI (elapsed time invalid).
PROTECTION_BITS = {"iv": 0x80, "nt": 0x40, "sb": 0x20, "bl": 0x10, "ei": 0x08}


class FrameError(ValueError):
    """Bytes that do not form a valid APDU or ASDU."""


def type_code(text):
    """A type given by its name (M_SP_NA_1) or number."""
    if text in TYPE_CODES:
        return TYPE_CODES[text]
    try:
        code = int(text, 0)
    except ValueError:
        raise FrameError(f"unknown type {text}") from None
    if not 0 < code < 256:
        raise FrameError(f"type {text} out of range")
    return code


def type_name(code):
    return TYPES[code][0] if code in TYPES else str(code)


def cause_code(text):
    if text in CAUSE_CODES:
        return CAUSE_CODES[text]
    code = int(text, 0)
    if not 0 <= code < 64:
        raise FrameError(f"cause {text} out of range")
    return code


# ---- APCI ----

def u_frame(name):
    return bytes((START, 4, U_CODES[name], 0, 0, 0))


def s_frame(nr):
    nr %= SEQ_MODULO
    return bytes((START, 4, 0x01, 0, (nr << 1) & 0xFF, nr >> 7))


def i_frame(ns, nr, asdu):
    if len(asdu) > MAX_ASDU_LENGTH:
        raise FrameError(f"ASDU of {len(asdu)} octets")
    ns %= SEQ_MODULO
    nr %= SEQ_MODULO
    return bytes((START, len(asdu) + 4, (ns << 1) & 0xFF, ns >> 7, (nr << 1) & 0xFF,
                  nr >> 7)) + asdu


class Apdu:
    """One received or sent APDU: its format and what it carries."""

    __slots__ = ("form", "function", "ns", "nr", "asdu")

    def __init__(self, form, function=None, ns=None, nr=None, asdu=b""):
        self.form = form  # "I", "S" or "U"
        self.function = function  # U only: STARTDT_ACT ...
        self.ns = ns
        self.nr = nr
        self.asdu = asdu


def split_apdus(buffer):
    """Takes every whole APDU from the front of `buffer` (a bytearray, which
    loses them). Raises FrameError on a byte stream that cannot be framed."""
    found = []
    while len(buffer) >= 2:
        if buffer[0] != START:
            raise FrameError(f"start octet 0x{buffer[0]:02x}")
        length = buffer[1]
        if length < 4 or length > MAX_APDU_LENGTH:
            raise FrameError(f"length octet {length}")
        if len(buffer) < length + 2:
            break
        found.append(parse_apdu(bytes(buffer[:length + 2])))
        del buffer[:length + 2]
    return found


def parse_apdu(frame):
    c1, c2, c3, c4 = frame[2:6]
    if c1 & 0x01 == 0:
        if c3 & 0x01:
            raise FrameError("I-format with the low bit of octet 3 set")
        if len(frame) == 6:
            raise FrameError("I-format without an ASDU")
        return Apdu("I", ns=(c1 >> 1) | (c2 << 7), nr=(c3 >> 1) | (c4 << 7), asdu=frame[6:])
    if len(frame) != 6:
        raise FrameError("S- or U-format with an ASDU")
    if c1 & 0x03 == 0x01:
        if c1 != 0x01 or c2 != 0 or c3 & 0x01:
            raise FrameError("S-format with reserved bits set")
        return Apdu("S", nr=(c3 >> 1) | (c4 << 7))
    if c1 not in U_FUNCTIONS or c2 or c3 or c4:
        raise FrameError(f"U-format 0x{c1:02x} {c2:02x} {c3:02x} {c4:02x}")
    return Apdu("U", function=U_FUNCTIONS[c1])


# ---- time tags ----

def cp56(when, invalid=False, summer=False):
    """CP56Time2a of a datetime's fields (UTC, or local time with `summer`,
    which sets the SU bit)."""
    milliseconds = when.second * 1000 + when.microsecond // 1000
    return struct.pack("<H", milliseconds) + bytes((
        when.minute | (0x80 if invalid else 0),
        when.hour | (0x80 if summer else 0),
        when.day | (when.isoweekday() << 5),
        when.month,
        when.year % 100,
    ))


def parse_cp56(octets):
    """The datetime in a CP56Time2a's fields, or None when they are no date
    and time."""
    milliseconds = octets[0] | (octets[1] << 8)
    try:
        return datetime.datetime(2000 + (octets[6] & 0x7F), octets[5] & 0x0F, octets[4] & 0x1F,
                                 octets[3] & 0x1F, octets[2] & 0x3F, milliseconds // 1000,
                                 (milliseconds % 1000) * 1000, tzinfo=datetime.timezone.utc)
    except ValueError:
        return None


def parse_time(text):
    """`now` or an ISO 8601 time; one without a zone is UTC."""
    if text == "now":
        return datetime.datetime.now(datetime.timezone.utc)
    when = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    if when.tzinfo is None:
        return when.replace(tzinfo=datetime.timezone.utc)
    return when.astimezone(datetime.timezone.utc)


# ---- elements ----

def normalized(value):
    """A normalized value (-1 .. 1 - 2^-15) as its 16-bit integer."""
    raw = round(float(value) * 32768)
    return max(-32768, min(32767, raw))


def encode_element(kind, value, quality=0):
    """The octets of one element; `quality` holds the quality bits (for a
    counter: IV CA CY and the sequence number in the low five bits)."""
    if kind == "sp":
        return bytes(((int(value) & 0x01) | (quality & 0xF0),))
    if kind == "dp":
        return bytes(((int(value) & 0x03) | (quality & 0xF0),))
    if kind == "st":
        number, transient = value if isinstance(value, tuple) else (value, False)
        number = int(number)
        if not -64 <= number <= 63:
            raise FrameError(f"step position {number} out of -64..63")
        return bytes(((number & 0x7F) | (0x80 if transient else 0), quality & 0xF1))
    if kind == "bo":
        return struct.pack("<I", int(value) & 0xFFFFFFFF) + bytes((quality & 0xF1,))
    if kind == "nva":
        return struct.pack("<h", normalized(value)) + bytes((quality & 0xF1,))
    if kind == "sva":
        number = int(value)
        if not -32768 <= number <= 32767:
            raise FrameError(f"scaled value {number} out of range")
        return struct.pack("<h", number) + bytes((quality & 0xF1,))
    if kind == "float":
        return struct.pack("<f", float(value)) + bytes((quality & 0xF1,))
    if kind == "bcr":
        number = int(value)
        if not -2**31 <= number < 2**31:
            raise FrameError(f"counter {number} out of range")
        return struct.pack("<i", number) + bytes((quality & 0xFF,))
    if kind == "nva_noq":
        return struct.pack("<h", normalized(value))
    if kind in PAIR_KINDS:
        first, second = pair(kind, value)
        if kind == "ps":
            return struct.pack("<HH", first, second) + bytes((quality & 0xF1,))
        if kind == "sep":
            return bytes((first | (quality & 0xF8),)) + struct.pack("<H", second)
        return bytes((first, quality & 0xF8)) + struct.pack("<H", second)
    if kind in ("coi", "qoi", "qcc"):
        return bytes((int(value) & 0xFF,))
    if kind == "time":
        return cp56(value)
    raise FrameError(f"kind {kind}")


def pair(kind, value):
    """The two numbers of a PAIR_KINDS value, a pair or a first number alone
    (then the second is 0), each checked against its range."""
    first, second = value if isinstance(value, tuple) else (value, 0)
    first, second = int(first), int(second)
    for number, top in zip((first, second), PAIR_KINDS[kind]):
        if not 0 <= number <= top:
            raise FrameError(f"{number} out of 0..{top}")
    return first, second


def decode_element(kind, octets):
    """(value, quality octet or None) of one element."""
    if kind in ("sp", "dp"):
        return octets[0] & (0x01 if kind == "sp" else 0x03), octets[0] & 0xF0
    if kind == "st":
        number = octets[0] & 0x7F
        return (number - 128 if number & 0x40 else number), octets[1]
    if kind == "bo":
        return struct.unpack_from("<I", octets)[0], octets[4]
    if kind == "nva":
        return struct.unpack_from("<h", octets)[0], octets[2]
    if kind == "sva":
        return struct.unpack_from("<h", octets)[0], octets[2]
    if kind == "float":
        return struct.unpack_from("<f", octets)[0], octets[4]
    if kind == "bcr":
        return struct.unpack_from("<i", octets)[0], octets[4]
    if kind == "nva_noq":
        return struct.unpack_from("<h", octets)[0], None
    if kind == "ps":
        return struct.unpack_from("<HH", octets), octets[4]
    if kind == "sep":
        return (octets[0] & 0x03, struct.unpack_from("<H", octets, 1)[0]), octets[0] & 0xF8
    if kind in ("spe", "oci"):
        return (octets[0], struct.unpack_from("<H", octets, 2)[0]), octets[1]
    if kind in ("coi", "qoi", "qcc"):
        return octets[0], None
    if kind == "time":
        return parse_cp56(octets), None
    raise FrameError(f"kind {kind}")


# ---- ASDU ----

class Asdu:
    """An ASDU with its header fields and its objects as (address, octets of
    the element and its time tag)."""

    def __init__(self, type_id, cause, ca, oa=0, objects=(), sequence=False, test=False,
                 negative=False):
        self.type_id = type_id
        self.cause = cause
        self.ca = ca
        self.oa = oa
        self.objects = list(objects)
        self.sequence = sequence
        self.test = test
        self.negative = negative

    def encode(self):
        count = len(self.objects)
        if not 0 < count < 128:
            raise FrameError(f"{count} objects in one ASDU")
        head = bytes((self.type_id, count | (0x80 if self.sequence else 0),
                      self.cause | (0x80 if self.test else 0) | (0x40 if self.negative else 0),
                      self.oa)) + struct.pack("<H", self.ca)
        if self.sequence:
            first = self.objects[0][0]
            for offset, (address, _) in enumerate(self.objects):
                if address != first + offset:
                    raise FrameError("the sequence form needs consecutive addresses")
            body = struct.pack("<I", first)[:3] + b"".join(data for _, data in self.objects)
        else:
            body = b"".join(struct.pack("<I", address)[:3] + data
                            for address, data in self.objects)
        encoded = head + body
        if len(encoded) > MAX_ASDU_LENGTH:
            raise FrameError(f"ASDU of {len(encoded)} octets (at most {MAX_ASDU_LENGTH})")
        return encoded


def parse_asdu(octets):
    """Decodes the header of any ASDU and, for a type in TYPES, its objects.
    Returns an Asdu whose objects are (address, value, quality, time)."""
    if len(octets) < 6:
        raise FrameError(f"ASDU of {len(octets)} octets")
    type_id, vsq, cot, oa = octets[:4]
    asdu = Asdu(type_id, cot & 0x3F, octets[4] | (octets[5] << 8), oa, sequence=bool(vsq & 0x80),
                test=bool(cot & 0x80), negative=bool(cot & 0x40))
    count = vsq & 0x7F
    if type_id not in TYPES:
        return asdu
    _, kind, tag = TYPES[type_id]
    size = KIND_SIZES[kind] + tag
    expected = 6 + (3 + count * size if asdu.sequence else count * (3 + size))
    if count == 0 or len(octets) != expected:
        raise FrameError(f"{type_name(type_id)} with {count} objects in {len(octets)} octets")
    at = 6
    first = None
    for index in range(count):
        if asdu.sequence:
            if first is None:
                first = int.from_bytes(octets[at:at + 3], "little")
                at += 3
            address = first + index
        else:
            address = int.from_bytes(octets[at:at + 3], "little")
            at += 3
        value, quality = decode_element(kind, octets[at:at + KIND_SIZES[kind]])
        at += KIND_SIZES[kind]
        when = parse_cp56(octets[at:at + 7]) if tag else None
        at += tag
        asdu.objects.append((address, value, quality, when))
    return asdu


# ---- one line per APDU, shared with the wire check ----

def describe(apdu):
    """The text by which the trace and the wire check compare an APDU."""
    if apdu.form == "U":
        return f"U {apdu.function}"
    if apdu.form == "S":
        return f"S nr={apdu.nr}"
    head = f"I ns={apdu.ns} nr={apdu.nr}"
    try:
        asdu = parse_asdu(apdu.asdu)
    except FrameError as error:
        return f"{head} invalid ({error})"
    return head + " " + describe_asdu(asdu, apdu.asdu[1] & 0x7F)


def describe_asdu(asdu, count):
    text = (f"type={asdu.type_id} sq={int(asdu.sequence)} n={count} cot={asdu.cause} "
            f"neg={int(asdu.negative)} test={int(asdu.test)} oa={asdu.oa} ca={asdu.ca}")
    if asdu.objects:
        text += " ioa=" + ",".join(str(entry[0]) for entry in asdu.objects)
    return text
