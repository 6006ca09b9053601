#!/usr/bin/python3
"""wire_check: holds the simulator's pcap against its trace, with Debian's
tshark as the decoder nobody here wrote.

    wire_check.py PCAP TRACE --port PORT

PORT is the simulator's listening port. Every APDU that tshark finds in the
pcap must decode without a malformed-packet note or a warning or error of
the decoder, and the APDUs of each connection and direction must be, one
for one and in order, those of the trace: format, U function, N(S), N(R),
type, cause, negative and test flags, originator and common address and the
object addresses. Prints one line per difference and a summary; exits with
0 when everything agrees, 1 when not, 2 when tshark cannot be run.
"""
import argparse
import collections
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iec_codec as codec  # noqa: E402

# tshark's U-format field holds the function bits of the first octet.
U_BY_FIELD = {code >> 2: name for code, name in codec.U_FUNCTIONS.items()}
SEVERITY_WARN = 0x00600000
# Expert notes of TCP itself that an ended connection brings.
TCP_NOTES = ("Connection reset (RST)",)

FIELDS = ("frame.number", "tcp.stream", "tcp.srcport", "iec60870_104.type",
          "iec60870_104.utype", "iec60870_104.tx", "iec60870_104.rx", "iec60870_asdu.typeid",
          "iec60870_asdu.sq", "iec60870_asdu.numix", "iec60870_asdu.causetx",
          "iec60870_asdu.nega", "iec60870_asdu.test", "iec60870_asdu.oa", "iec60870_asdu.addr",
          "iec60870_asdu.ioa", "iec60870_asdu.rawdata", "_ws.malformed", "_ws.expert.message",
          "_ws.expert.severity")
# Types that tshark names but whose elements it does not decode: it lists the
# first object address and shows the rest of the ASDU as raw octets, from
# which the other addresses are read here with the codec's element sizes.
RAW_TYPES = (20, 38, 39, 40)


def tshark_frames(pcap, port, fields):
    """The frames of the pcap as dictionaries of field -> list of texts."""
    command = ["tshark", "-r", pcap, "-d", f"tcp.port=={port},iec60870_104", "-T", "json"]
    for field in fields:
        command += ["-e", field]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise OSError(f"tshark: status {result.returncode}: {result.stderr.strip()}")
    return [packet["_source"]["layers"] for packet in json.loads(result.stdout or "[]")]


def flag(text):
    return 1 if text in ("1", "True", "true") else 0


class Cursor:
    """Takes the values of each field of one frame in order."""

    def __init__(self, layers):
        self.layers = layers
        self.at = collections.Counter()
        self.unknown_raw = False

    def take(self, field):
        values = self.layers.get(field, [])
        index = self.at[field]
        self.at[field] += 1
        if index >= len(values):
            raise IndexError(field)
        return values[index]


def frame_apdus(layers):
    """The descriptions of the APDUs tshark found in one frame."""
    cursor = Cursor(layers)
    # tshark shows the raw octets of the types it does not decode; of a type
    # unknown to the trace too, unless tshark decodes that one. Each unknown
    # APDU of the frame takes a raw data field only when all of them have one.
    types = [int(text) for text in layers.get("iec60870_asdu.typeid", [])]
    unknown = sum(1 for type_id in types if type_id not in codec.TYPES)
    raw_fields = len(layers.get("iec60870_asdu.rawdata", []))
    cursor.unknown_raw = unknown > 0 and \
        raw_fields == unknown + sum(1 for type_id in types if type_id in RAW_TYPES)
    found = []
    for kind in layers.get("iec60870_104.type", []):
        form = int(kind, 0)
        if form == 3:
            bits = int(cursor.take("iec60870_104.utype"), 0)
            found.append(f"U {U_BY_FIELD.get(bits, bits)}")
        elif form == 1:
            found.append(f"S nr={cursor.take('iec60870_104.rx')}")
        else:
            found.append(i_description(cursor))
    return found


def i_description(cursor):
    ns, nr = cursor.take("iec60870_104.tx"), cursor.take("iec60870_104.rx")
    type_id = int(cursor.take("iec60870_asdu.typeid"))
    count = int(cursor.take("iec60870_asdu.numix"))
    sequence = flag(cursor.take("iec60870_asdu.sq"))
    text = (f"I ns={ns} nr={nr} type={type_id} sq={sequence} "
            f"n={count} cot={cursor.take('iec60870_asdu.causetx')} "
            f"neg={flag(cursor.take('iec60870_asdu.nega'))} "
            f"test={flag(cursor.take('iec60870_asdu.test'))} oa={cursor.take('iec60870_asdu.oa')} "
            f"ca={cursor.take('iec60870_asdu.addr')}")
    # The object addresses of a type the trace does not decode are left out;
    # tshark lists the first of them.
    if type_id in RAW_TYPES:
        first = int(cursor.take("iec60870_asdu.ioa"))
        raw = bytes.fromhex(cursor.take("iec60870_asdu.rawdata").replace(":", ""))
        addresses = raw_addresses(type_id, sequence, count, first, raw)
    else:
        listed = count if type_id in codec.TYPES else 1
        addresses = [cursor.take("iec60870_asdu.ioa") for _ in range(listed)]
        if type_id not in codec.TYPES and cursor.unknown_raw:
            cursor.take("iec60870_asdu.rawdata")
    if type_id in codec.TYPES:
        text += " ioa=" + ",".join(str(address) for address in addresses)
    return text


def raw_addresses(type_id, sequence, count, first, raw):
    """The object addresses of a RAW_TYPES ASDU: the first as tshark read it,
    the others out of the raw octets behind it, which must hold exactly the
    objects that the count says."""
    _, kind, tag = codec.TYPES[type_id]
    size = codec.KIND_SIZES[kind] + tag
    expected = count * size if sequence else count * size + (count - 1) * 3
    if len(raw) != expected:
        raise ValueError(f"{len(raw)} raw octets for {count} objects of type {type_id}")
    if sequence:
        return [first + index for index in range(count)]
    return [first] + [int.from_bytes(raw[at:at + 3], "little")
                      for at in range(size, len(raw), size + 3)]


def decoder_problems(layers):
    problems = []
    if "_ws.malformed" in layers:
        problems.append("malformed")
    messages = layers.get("_ws.expert.message", [])
    severities = layers.get("_ws.expert.severity", [])
    for message, severity in zip(messages, severities):
        if int(severity) >= SEVERITY_WARN and message not in TCP_NOTES:
            problems.append(message)
    return problems


def read_trace(path):
    """{(connection, direction): [description]} in order."""
    lines = collections.defaultdict(list)
    with open(path, encoding="ascii") as trace:
        for line in trace:
            number, direction, text = line.rstrip("\n").split(" ", 2)
            lines[(int(number), direction)].append(text)
    return lines


def check(pcap, trace_path, port):
    """Returns (problems, APDUs compared)."""
    problems = []
    decoded = collections.defaultdict(list)
    streams = {}
    for layers in tshark_frames(pcap, port, FIELDS):
        number = layers["frame.number"][0]
        if "tcp.stream" not in layers:
            continue
        stream = int(layers["tcp.stream"][0])
        connection = streams.setdefault(stream, len(streams) + 1)
        direction = "tx" if int(layers["tcp.srcport"][0]) == port else "rx"
        for problem in decoder_problems(layers):
            problems.append(f"frame {number}: {problem}")
        try:
            decoded[(connection, direction)] += frame_apdus(layers)
        except (IndexError, ValueError) as error:
            problems.append(f"frame {number}: incomplete decode ({error})")
    expected = read_trace(trace_path)
    compared = 0
    for key in sorted(set(expected) | set(decoded)):
        want, got = expected.get(key, []), decoded.get(key, [])
        for index in range(max(len(want), len(got))):
            left = want[index] if index < len(want) else "(none)"
            right = got[index] if index < len(got) else "(none)"
            if left != right:
                problems.append(f"connection {key[0]} {key[1]} APDU {index + 1}: trace {left} "
                                f"| tshark {right}")
        compared += len(got)
    return problems, compared


def main():
    parser = argparse.ArgumentParser(description="tshark against the simulator's trace")
    parser.add_argument("pcap")
    parser.add_argument("trace")
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    try:
        problems, compared = check(args.pcap, args.trace, args.port)
    except OSError as error:
        print(f"wire check: {error}")
        return 2
    for problem in problems[:50]:
        print(problem)
    if len(problems) > 50:
        print(f"... {len(problems) - 50} more")
    print(f"wire check: {compared} APDUs decoded, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
