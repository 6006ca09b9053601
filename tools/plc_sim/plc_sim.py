#!/usr/bin/python3
"""plc_sim: a simulated PLC for regwatch's tests, benchmarks and the demo.

A Modbus server of Debian's python3-pymodbus (3.0.x) with every table
(coils, discrete inputs, holding and input registers) of 10000 entries at
zero, for one or more unit ids. Over TCP, or over RTU on a pseudo-terminal
pair: the script makes two ptys and copies bytes between their master
sides, serves Modbus RTU on one and links PATH to the other, which the
client opens as its serial port.

    plc_sim.py (--tcp PORT | --rtu PATH) [--unit N]... [--silent-others]
               [--control FIFO]

--silent-others leaves requests for any other unit unanswered, as a
gateway does for a dead unit behind it (pymodbus otherwise answers them
with exception 0x0B). --tcp 0 picks a free port. Once serving it prints "listening tcp PORT" or
"listening rtu PATH". Commands come one per line from FIFO (made by the
caller with mkfifo), or from standard input without --control:

    set TABLE ADDRESS VALUE...   TABLE: coil, discrete_input, holding, input;
                                 values written from ADDRESS on (unit: first)
    setu UNIT TABLE ADDRESS VALUE...
    stop                         the PLC stops: TCP closes the listener and
                                 every connection, RTU drops every byte
    start                        it answers again (same port, same data)
    quit

Each command is acknowledged with "done N: COMMAND" (N counts from 1).
"""
import argparse
import asyncio
import os
import socket
import struct
import sys
import tty

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import (ModbusConnectedRequestHandler, ModbusSerialServer,
                                      ModbusTcpServer)

TABLES = {"coil": 1, "discrete_input": 2, "holding": 3, "input": 4}
SIZE = 10000


def make_context(units):
    def block():
        return ModbusSequentialDataBlock(0, [0] * SIZE)

    slaves = {unit: ModbusSlaveContext(di=block(), co=block(), hr=block(), ir=block(),
                                       zero_mode=True) for unit in units}
    return ModbusServerContext(slaves=slaves, single=False)


def say(text):
    print(text, flush=True)


def reset(transport):
    """Closes a connection at once with a reset: no FIN handshake, so no
    socket of ours lingers on the port."""
    sock = transport.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    transport.abort()


def admitting_handler(plc):
    """A connection handler that serves only while the PLC runs.

    The PLC keeps its own set of open connections: pymodbus files them by
    the client's address, so a quick reconnect from the same port can take
    the older entry's place and escape a stop. A connection accepted just
    before a stop, whose handler starts after it, is closed at once.
    """

    class Handler(ModbusConnectedRequestHandler):
        admitted = False

        def connection_made(self, transport):
            if not plc.serving:
                reset(transport)
                return
            self.admitted = True
            self.link = transport
            plc.connections.add(transport)
            super().connection_made(transport)

        def connection_lost(self, call_exc):
            if not self.admitted:
                return
            plc.connections.discard(self.link)
            super().connection_lost(call_exc)

    return Handler


class TcpPlc:
    def __init__(self, context, port, silent_others):
        self.context = context
        self.port = port
        self.silent_others = silent_others
        self.server = None
        self.task = None
        self.serving = False
        self.connections = set()
        # While stopped: a socket bound to the port without listening, so
        # that clients are refused and no other program takes the port.
        self.holder = None

    async def start(self):
        if self.server:
            return
        if self.holder:
            self.holder.close()
            self.holder = None
        self.serving = True
        self.server = ModbusTcpServer(self.context, framer=ModbusSocketFramer,
                                      address=("127.0.0.1", self.port),
                                      allow_reuse_address=True,
                                      handler=admitting_handler(self),
                                      ignore_missing_slaves=self.silent_others)
        self.task = asyncio.create_task(self.server.serve_forever())
        await self.server.serving
        self.port = self.server.server.sockets[0].getsockname()[1]

    async def stop(self):
        if not self.server:
            return
        self.serving = False
        for transport in list(self.connections):
            reset(transport)
        await self.server.server_close()
        self.task.cancel()
        self.server = None
        # An aborted connection's socket closes once its loss is handled.
        for _ in range(100):
            if not self.connections:
                break
            await asyncio.sleep(0.01)
        await asyncio.sleep(0)
        # Without SO_REUSEADDR, so that no other socket may bind the port;
        # with it only if a connection of ours still lingers there.
        for reuse in (0, 1):
            holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, reuse)
            try:
                holder.bind(("127.0.0.1", self.port))
            except OSError:
                holder.close()
                continue
            self.holder = holder
            break

    def where(self):
        return f"tcp {self.port}"


class RtuPlc:
    """Modbus RTU on one pty; bytes copied to and from a second pty."""

    def __init__(self, context, link, silent_others):
        self.context = context
        self.link = link
        self.silent_others = silent_others
        self.running = True
        self.server_master, self.server_slave = os.openpty()
        self.client_master, self.client_slave = os.openpty()
        # Both slave sides stay open here, so that the master sides never
        # read EIO while the client (or the server) has its side closed.
        tty.setraw(self.server_slave)
        tty.setraw(self.client_slave)
        for fd in (self.server_master, self.client_master):
            os.set_blocking(fd, False)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(self.client_slave), link)
        self.server = None

    def copy(self, source, target):
        try:
            data = os.read(source, 4096)
        except OSError:
            return
        if self.running and data:
            try:
                os.write(target, data)
            except OSError:
                pass

    async def start(self):
        if self.server is None:
            loop = asyncio.get_running_loop()
            loop.add_reader(self.server_master, self.copy, self.server_master,
                            self.client_master)
            loop.add_reader(self.client_master, self.copy, self.client_master,
                            self.server_master)
            self.server = ModbusSerialServer(self.context, framer=ModbusRtuFramer,
                                             port=os.ttyname(self.server_slave),
                                             baudrate=115200,
                                             ignore_missing_slaves=self.silent_others)
            await self.server.start()
        self.running = True

    async def stop(self):
        self.running = False

    def where(self):
        return f"rtu {self.link}"


async def apply(plc, context, unit_default, words):
    command = words[0]
    if command in ("set", "setu"):
        unit = int(words[1]) if command == "setu" else unit_default
        rest = words[2:] if command == "setu" else words[1:]
        table, address, values = rest[0], int(rest[1], 0), [int(v, 0) for v in rest[2:]]
        if not values:
            raise ValueError("no value")
        context[unit].setValues(TABLES[table], address, values)
    elif command == "stop":
        await plc.stop()
    elif command == "start":
        await plc.start()
    elif command == "quit":
        return False
    else:
        raise ValueError(f"unknown command {command}")
    return True


async def read_commands(plc, context, unit_default, source):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), source)
    count = 0
    while True:
        line = await reader.readline()
        if not line:
            if source is sys.stdin:
                return
            await asyncio.sleep(0.05)
            continue
        text = line.decode().strip()
        if not text:
            continue
        count += 1
        try:
            if not await apply(plc, context, unit_default, text.split()):
                say(f"done {count}: {text}")
                return
        except (ValueError, IndexError, KeyError) as error:
            say(f"error {count}: {text}: {error}")
            continue
        say(f"done {count}: {text}")


async def main():
    parser = argparse.ArgumentParser(description="simulated PLC (pymodbus)")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--tcp", type=int, metavar="PORT")
    where.add_argument("--rtu", metavar="PATH")
    parser.add_argument("--unit", type=int, action="append")
    parser.add_argument("--silent-others", action="store_true")
    parser.add_argument("--control", metavar="FIFO")
    args = parser.parse_args()

    units = args.unit or [1]
    context = make_context(units)
    if args.tcp is not None:
        plc = TcpPlc(context, args.tcp, args.silent_others)
    else:
        plc = RtuPlc(context, args.rtu, args.silent_others)
    await plc.start()
    say(f"listening {plc.where()}")
    if args.control:
        # Opened for reading and writing: the FIFO never reports an end while
        # writers come and go.
        source = open(os.open(args.control, os.O_RDWR), "rb", buffering=0)
    else:
        source = sys.stdin
    # "set" writes to the first unit.
    await read_commands(plc, context, units[0], source)
    await plc.stop()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
