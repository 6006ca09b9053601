#!/usr/bin/env python3
"""Runs the real SMS daemon (smstools3's smsd) for tests and demos, without a
modem and without any path outside one private folder.

    smsd_harness.py start DIR [--modems N]   write DIR/smsd.conf, start smsd
    smsd_harness.py stop DIR                 stop it and its modem handlers
    smsd_harness.py pdus DIR                 the messages smsd encoded, decoded:
                                             one line "NUMBER<TAB>TEXT" each
    smsd_harness.py decode HEX               decode one SMS-SUBMIT PDU

start makes DIR/{outgoing,checked,failed,sent,incoming}, writes a
configuration for smsd's testing mode (each modem's device a link to
/dev/null, `modem_disabled = yes`): smsd checks each file placed in DIR/outgoing,
encodes it, logs the PDU ("PDU to NUMBER: AT+CMGS=N HEX"), waits as if
sending (5 to 13 s per message and modem) and moves the file to DIR/sent or
DIR/failed. N modems (default 1) send N messages at a time. smsd runs in
terminal mode in a process group of its own; stop ends that group.
"""
import os
import signal
import subprocess
import sys
import time

SMSD = os.environ.get("SMSD", "/usr/sbin/smsd")
FOLDERS = ("outgoing", "checked", "failed", "sent", "incoming")

# GSM 03.38 default alphabet, by septet value; the escape (0x1B) leads to
# the extension table below.
BASIC = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
         "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
EXTENSION = {0x0A: "\f", 0x14: "^", 0x28: "{", 0x29: "}", 0x2F: "\\", 0x3C: "[",
             0x3D: "~", 0x3E: "]", 0x40: "|", 0x65: "€"}


def configuration(folder, modems):
    names = ["GSM%d" % (i + 1) for i in range(modems)]
    lines = ["devices = " + ",".join(names)]
    for name in FOLDERS:
        lines.append("%s = %s" % (name, os.path.join(folder, name)))
    lines += ["logfile = " + os.path.join(folder, "smsd.log"),
              "infofile = " + os.path.join(folder, "smsd.working"),
              "pidfile = " + os.path.join(folder, "smsd.pid"),
              "loglevel = 7", "delaytime = 1", ""]
    for name in names:
        # smsd wants a port of its own per modem: a link to /dev/null each.
        port = os.path.join(folder, name.lower())
        if not os.path.lexists(port):
            os.symlink("/dev/null", port)
        lines += ["[%s]" % name, "device = " + port, "modem_disabled = yes",
                  "incoming = no", ""]
    return "\n".join(lines)


def read_pid(folder):
    try:
        with open(os.path.join(folder, "smsd.pid")) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def start(folder, modems):
    folder = os.path.abspath(folder)
    for name in FOLDERS:
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    conf = os.path.join(folder, "smsd.conf")
    with open(conf, "w") as f:
        f.write(configuration(folder, modems))
    with open(os.path.join(folder, "smsd.out"), "ab") as out:
        process = subprocess.Popen([SMSD, "-c", conf, "-t"], stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if read_pid(folder) and os.path.exists(os.path.join(folder, "smsd.log")):
            with open(os.path.join(folder, "smsd.log")) as log:
                if "Waiting for messages to send" in log.read():
                    print(process.pid)
                    return 0
        if process.poll() is not None:
            break
        time.sleep(0.1)
    sys.stderr.write("smsd_harness: smsd did not start (see %s/smsd.out)\n" % folder)
    return 1


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def stop(folder):
    pid = read_pid(folder)
    if not pid:
        return 0
    # The main process ends its modem handlers; its group goes after a while
    # in any case.
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    deadline = time.monotonic() + 10
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return 0


def septets(data, count, fill_bits):
    """The first `count` 7-bit values packed in `data` after `fill_bits`."""
    bits = int.from_bytes(data, "little")
    return [(bits >> (fill_bits + 7 * i)) & 0x7F for i in range(count)]


def gsm_text(values):
    text, escaped = [], False
    for value in values:
        if escaped:
            text.append(EXTENSION.get(value, " "))
            escaped = False
        elif value == 0x1B:
            escaped = True
        else:
            text.append(BASIC[value])
    return "".join(text)


def decode(hex_text):
    """(number, text) of one SMS-SUBMIT PDU as smsd logs it."""
    pdu = bytes.fromhex(hex_text)
    at = 1 + pdu[0]  # the service centre address, usually empty
    first = pdu[at]
    at += 2  # first octet, message reference
    digits, toa = pdu[at], pdu[at + 1]
    number_octets = (digits + 1) // 2
    swapped = pdu[at + 2:at + 2 + number_octets].hex()
    number = "".join(swapped[i + 1] + swapped[i] for i in range(0, len(swapped), 2))[:digits]
    if toa & 0x70 == 0x10:
        number = "+" + number
    at += 2 + number_octets
    dcs = pdu[at + 1]
    at += 2  # protocol identifier, data coding scheme
    validity = (first >> 3) & 3
    at += {0: 0, 2: 1}.get(validity, 7)
    length = pdu[at]
    data = pdu[at + 1:]
    fill, skip = 0, 0
    if first & 0x40:  # a user data header (one part of a long message)
        header = data[0] + 1
        skip = (header * 8 + 6) // 7
        fill = skip * 7 - header * 8
        data = data[header:]
    if dcs & 0x0C == 0x08:  # UCS-2
        return number, data.decode("utf-16-be")
    return number, gsm_text(septets(data, length - skip, fill))


def pdus(folder):
    with open(os.path.join(folder, "smsd.log"), errors="replace") as log:
        for line in log:
            marker = line.find(": PDU to ")
            if marker < 0:
                continue
            hex_text = line.rsplit(" ", 1)[1].strip()
            number, text = decode(hex_text)
            print("%s\t%s" % (number, text.replace("\n", "\\n")))
    return 0


def main(args):
    if len(args) >= 2 and args[0] == "start":
        modems = int(args[3]) if len(args) >= 4 and args[2] == "--modems" else 1
        return start(args[1], modems)
    if len(args) == 2 and args[0] == "stop":
        return stop(args[1])
    if len(args) == 2 and args[0] == "pdus":
        return pdus(args[1])
    if len(args) == 2 and args[0] == "decode":
        print("%s\t%s" % decode(args[1]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
