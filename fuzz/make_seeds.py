#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/seed-*.

The seeds are small well-formed inputs (and a few near misses) from which
libFuzzer starts; run this again after changing it. Files named crash-* in
the corpus folders are reproducers of fixed crashes and are left alone.
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# ubus wire constants (ubusmsg.h)
HELLO, STATUS, DATA, PING, LOOKUP, INVOKE, ADD_OBJECT, REMOVE_OBJECT = range(8)
SUBSCRIBE, UNSUBSCRIBE, NOTIFY = 8, 9, 10
(A_STATUS, A_OBJPATH, A_OBJID, A_METHOD, A_OBJTYPE, A_SIGNATURE, A_DATA, A_TARGET,
 A_ACTIVE, A_NO_REPLY, A_SUBSCRIBERS, A_USER, A_GROUP) = range(1, 14)
# blobmsg types (blobmsg.h)
T_ARRAY, T_TABLE, T_STRING, T_INT64, T_INT32, T_INT16, T_INT8, T_DOUBLE = range(1, 9)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def blob(attr_id, payload, extended=False):
    """One blob attribute: id and length, payload, padding."""
    word = (0x80000000 if extended else 0) | (attr_id << 24) | (4 + len(payload))
    return pad4(struct.pack(">I", word) + payload)


def bm(kind, name, payload):
    """One blobmsg field: name header, then the value."""
    name_b = name.encode()
    head = pad4(struct.pack(">H", len(name_b)) + name_b + b"\0")
    return blob(kind, head + payload, extended=True)


def bm_string(name, text):
    return bm(T_STRING, name, text.encode() + b"\0")


def bm_u32(name, value):
    return bm(T_INT32, name, struct.pack(">I", value))


def bm_table(name, fields, kind=T_TABLE):
    return bm(kind, name, b"".join(fields))


def frame(msg_type, seq, peer, attrs):
    return struct.pack(">BBHI", 0, msg_type, seq, peer) + blob(0, b"".join(attrs))


def u32(attr_id, value):
    return blob(attr_id, struct.pack(">I", value))


def string(attr_id, text):
    return blob(attr_id, text.encode() + b"\0")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def iec(type_id, cot, points):
    return json.dumps({"asdu": {"TypeId": type_id, "COT": cot},
                       "ioas": [{"Address": a, "Value": v} for a, v in points]})


def iec_seeds():
    write("iec_payload", "single", iec("M_SP_NA_1", "SPONTANEOUS", [(100, 1)]))
    write("iec_payload", "double", iec("M_DP_TB_1", "SPONTANEOUS", [(101, 3), (101, 0), (102, 1)]))
    write("iec_payload", "unset-text", iec("M_SP_TB_1", "SPONTANEOUS", [(-1, 5)]))
    write("iec_payload", "interrogated", iec("M_DP_NA_1", "INTERROGATED_BY_STATION", [(101, 1)]))
    write("iec_payload", "odd-types", '{"asdu":{"TypeId":7,"COT":"SPONTANEOUS"},'
          '"ioas":[{"Address":"100","Value":null},1,[]]}')
    write("iec_payload", "no-array", '{"asdu":{"TypeId":"M_SP_NA_1","COT":"SPONTANEOUS"},'
          '"ioas":{"Address":100}}')
    write("iec_payload", "broken", '{"asdu":{"TypeId":"M_SP_NA_1","COT":"SPONTANEOUS"},"ioas":[')
    # As iecwatch publishes a protection event: local summer time, then a tag
    # that is no date.
    write("iec_payload", "protection-event",
          '{"station": "rtu1", "asdu": {"TypeId": "M_EP_TD_1", "TypeNumber": 38, '
          '"COT": "SPONTANEOUS", "CauseNumber": 3, "Test": false, "CommonAddress": 1}, '
          '"ioas": [{"Address": 200, "Value": 2, "Quality": {"Invalid": false, '
          '"ElapsedTimeInvalid": false}, "ElapsedTime": 1000, '
          '"Time": "2026-07-01T10:30:10.000", "TimeInvalid": false, "SummerTime": true}, '
          '{"Address": 201, "Value": 1, "ElapsedTime": 0, "Time": null, '
          '"TimeInvalid": true, "SummerTime": false}]}')


def modbus_seeds():
    note = {"Device_ID": "PLC-1", "Notification_Recipient": "+111,+222",
            "Register_Name": "Temperature", "Value": 85, "Alarm_Status": "High"}
    write("modbus_reply", "message", bm_string("message", json.dumps(note)))
    write("modbus_reply", "strings", bm_string("message", json.dumps(
        {k: str(v) for k, v in note.items()})))
    write("modbus_reply", "not-json", bm_string("message", "no alarm"))
    write("modbus_reply", "wrong-type", bm_u32("message", 5) + bm_string("other", "{}"))
    write("modbus_reply", "nested", bm_table("message", [bm_string("a", "b")]))
    write("modbus_reply", "empty", b"")


def uci_seeds():
    with open(os.path.join(HERE, "..", "alarmcast", "examples", "config", "alarmcast")) as f:
        write("uci_config", "alarmcast", f.read())
    with open(os.path.join(HERE, "..", "wirepost", "examples", "sms")) as f:
        write("uci_config", "sms", f.read())
    write("uci_config", "quoting", "package alarmcast\n"
          "config iec_to_gsm\n\toption ioa 0x10\n\toption type_id \"M_SP_NA_1\"\n"
          "\toption 'notification_recipient' '1'\\''2'\n\tlist text_0 a\n\tlist text_0 b\n"
          "config alarmcast; option outgoing_path /x # comment\n")
    write("uci_config", "long", "config uplinker u\n\toption server '" + "9" * 200 +
          "'\n\toption port 'x'\nconfig uplinker\n\toption port 077\n")
    write("uci_config", "errors", "config\noption a\nconfig 'unterminated\n")


def blobmsg_seeds():
    fields = [bm_string("msg", "hello"), bm_u32("i32", 7),
              bm(T_INT64, "i64", struct.pack(">Q", 1 << 40)),
              bm(T_INT16, "i16", struct.pack(">H", 3)), bm(T_INT8, "i8", b"\1"),
              bm(T_DOUBLE, "double", struct.pack(">d", 1.5)),
              bm_table("table", [bm_string("msg", "inner")]),
              bm_table("array", [bm_u32("", 1), bm_u32("", 2)], kind=T_ARRAY)]
    write("blobmsg", "fields", b"".join(fields))
    write("blobmsg", "short-int", bm(T_INT32, "i32", b"\1\2"))
    write("blobmsg", "json", '{"msg":"x","i32":5,"table":{"a":[1,2.5,true,null]},"array":["s"]}')
    write("blobmsg", "json-array", '[1,"two",{"three":3}]')


def ubusd_seeds():
    sig = blob(A_SIGNATURE, bm_table("method", [bm_u32("msg", T_STRING)]))
    add = frame(ADD_OBJECT, 1, 0, [string(A_OBJPATH, "fuzz-obj"), sig])
    write("ubusd_frames", "ping", frame(PING, 1, 0, []))
    write("ubusd_frames", "lookup-all", frame(LOOKUP, 1, 0, []))
    write("ubusd_frames", "add-lookup", add + frame(LOOKUP, 2, 0, [string(A_OBJPATH, "fuzz-obj")]))
    invoke = frame(INVOKE, 3, 0, [u32(A_OBJID, 0x400), string(A_METHOD, "method"),
                                   blob(A_DATA, bm_string("msg", "hi"))])
    reply = frame(STATUS, 1, 0, [u32(A_STATUS, 0), u32(A_OBJID, 0x400)])
    write("ubusd_frames", "add-invoke", add + invoke + reply)
    write("ubusd_frames", "remove", add + frame(REMOVE_OBJECT, 2, 0, [u32(A_OBJID, 0x400)]))
    write("ubusd_frames", "bad-version", b"\1" + frame(PING, 1, 0, [])[1:])
    write("ubusd_frames", "cut", frame(PING, 1, 0, [string(A_OBJPATH, "abc")])[:-3])


def libubus_seeds():
    obj, callee = 0x1000, 0x2000

    def call(seq, method, data):
        return frame(INVOKE, seq, 0x55, [u32(A_OBJID, obj), string(A_METHOD, method),
                                          blob(A_DATA, data), string(A_USER, "root")])
    write("libubus_frames", "invoke", call(7, "wirepost_method", bm_string("msg", "hello")))
    write("libubus_frames", "invoke-no-msg", call(8, "wirepost_method", b""))
    write("libubus_frames", "unknown-method", call(9, "other", bm_string("msg", "x")))
    write("libubus_frames", "reply", frame(DATA, 2, callee, [blob(A_DATA, bm_string("a", "b"))]) +
          frame(STATUS, 2, callee, [u32(A_STATUS, 0)]))
    write("libubus_frames", "no-reply", frame(INVOKE, 10, 0x55, [
        u32(A_OBJID, obj), string(A_METHOD, "wirepost_method"),
        blob(A_DATA, bm_string("msg", "quiet")), blob(A_NO_REPLY, b"\1")]))
    write("libubus_frames", "bad-frame", b"\7" + frame(DATA, 2, callee, [])[1:])


def ft12_seeds():
    write("ft12_reader", "fixed", bytes([1, 0x10, 0x49, 0x01, 0x4a, 0x16]))
    write("ft12_reader", "variable", bytes([0, 0x68, 4, 4, 0x68, 0x53, 1, 0x46, 0x01, 0x9b, 0x16]))
    write("ft12_reader", "single", bytes([0x80, 0xe5, 0xe5, 0x10, 0x5b, 0x5b, 0x16]))
    write("ft12_reader", "long", bytes([2, 0x68, 255, 255, 0x68]) + bytes(range(256)) + b"\x16")
    write("ft12_reader", "garbage", bytes([0, 0x42, 0x68, 0x10]))


def option_seeds():
    def argv(flags, *args):
        return bytes([flags]) + b"\0".join(a.encode() for a in args)
    write("option_parser", "path", argv(0, "-p", "/etc/config"))
    write("option_parser", "long", argv(0, "--path=/x", "--number", "0x10", "--ratio=2.5",
                                        "--no-verbose", "--name", "n", "file"))
    write("option_parser", "short-group", argv(1, "-vvbn4", "-r1e3", "rest", "-x"))
    write("option_parser", "help", argv(2, "--help"))
    write("option_parser", "errors", argv(0, "--number", "9999999999999"))
    write("option_parser", "dashes", argv(0, "-", "--", "-p"))
    write("option_parser", "unknown", argv(0, "--bad-kind", "-q"))


def time_seeds():
    cp56 = struct.pack("<H", 59999) + bytes([59, 23, (3 << 5) | 31, 12, 99])
    write("time_tags", "cp56", bytes([8]) + cp56)
    write("time_tags", "offset", bytes([10, 0, 0]) + cp56 + bytes([1, 2, 3, 4, 5]))
    write("time_tags", "before", bytes([0]) + cp56)
    write("time_tags", "leap-day", bytes([8]) + struct.pack("<H", 0) + bytes([0, 0, 29, 2, 24]))
    write("time_tags", "counter", bytes([8]) + struct.pack("<i", -5) + bytes([0xff, 0, 0, 0]))


if __name__ == "__main__":
    iec_seeds()
    modbus_seeds()
    uci_seeds()
    blobmsg_seeds()
    ubusd_seeds()
    libubus_seeds()
    ft12_seeds()
    option_seeds()
    time_seeds()
