#!/usr/bin/env python3
"""A name server for the tests, on UDP and TCP: names under .test resolve to 127.0.0.1, those under dead.test are
never answered, those under slow.test are answered after --slow seconds, and any other name does not exist.

    dnsserver.py --address 127.0.0.1 --port 53 [--slow 8] [--ready-file PATH]

Only for a private network namespace (tests/rig/test-dns.sh): it answers anyone who asks."""
import argparse
import asyncio
import struct
import sys

MAX_PENDING = 1000  # delayed answers held at once; beyond that a query is dropped


def parse_question(message):
    """(id, flags, name, qtype, end of the question) of a query, or None."""
    if len(message) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", message[:6])
    if qdcount != 1 or flags & 0x8000:
        return None
    labels, offset = [], 12
    while True:
        if offset >= len(message):
            return None
        length = message[offset]
        offset += 1
        if length == 0:
            break
        if length > 63 or offset + length > len(message):
            return None
        labels.append(message[offset:offset + length].decode("ascii", "replace").lower())
        offset += length
    if offset + 4 > len(message):
        return None
    qtype = struct.unpack("!H", message[offset:offset + 2])[0]
    return ident, flags, ".".join(labels), qtype, offset + 4


def answer(message, question):
    ident, flags, name, qtype, end = question
    known = name == "test" or name.endswith(".test")
    rcode = 0 if known else 3
    records = b""
    if known and qtype == 1:  # A
        records = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + bytes([127, 0, 0, 1])
    # Response, recursion desired as asked, recursion available.
    reply_flags = 0x8000 | (flags & 0x0100) | 0x0080 | rcode
    header = struct.pack("!HHHHHH", ident, reply_flags, 1, 1 if records else 0, 0, 0)
    return header + message[12:end] + records


def delay_of(name, slow):
    if name == "dead.test" or name.endswith(".dead.test"):
        return None
    if name == "slow.test" or name.endswith(".slow.test"):
        return slow
    return 0


class Server:
    def __init__(self, slow):
        self.slow = slow
        self.pending = 0

    def reply(self, message, send):
        question = parse_question(message)
        if question is None:
            return
        delay = delay_of(question[2], self.slow)
        if delay is None:
            return
        if delay == 0:
            send(answer(message, question))
            return
        if self.pending >= MAX_PENDING:
            return
        self.pending += 1

        def later():
            self.pending -= 1
            send(answer(message, question))
        asyncio.get_running_loop().call_later(delay, later)


class Udp(asyncio.DatagramProtocol):
    def __init__(self, server):
        self.server = server

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, address):
        self.server.reply(data, lambda reply: self.transport.sendto(reply, address))


async def serve_tcp(server, reader, writer):
    try:
        while True:
            length = struct.unpack("!H", await reader.readexactly(2))[0]
            message = await reader.readexactly(length)

            def send(reply):
                if not writer.is_closing():
                    writer.write(struct.pack("!H", len(reply)) + reply)
            server.reply(message, send)
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()


async def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--slow", type=float, default=8)
    parser.add_argument("--ready-file")
    options = parser.parse_args(argv)
    server = Server(options.slow)
    loop = asyncio.get_running_loop()
    await loop.create_datagram_endpoint(lambda: Udp(server), local_addr=(options.address, options.port))
    tcp = await asyncio.start_server(lambda r, w: serve_tcp(server, r, w), options.address, options.port)
    if options.ready_file:
        with open(options.ready_file, "w") as ready:
            ready.write("ready\n")
    async with tcp:
        await tcp.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
