#!/usr/bin/python3
"""A round trip for loopback: a TCP proxy that delays what it forwards, for the network benchmark.

    shaper.py --rtt MS LISTEN_PORT:TARGET_PORT...

Each LISTEN_PORT on 127.0.0.1 forwards to TARGET_PORT on 127.0.0.1. Data in each direction is held for half the
round trip; a new connection's first data towards the server is held one round trip more, for the handshake a
real network would have cost before the client could send (the client's connect() itself completes at once on
loopback). Bandwidth is not ours: tbf on the namespace's loopback limits what leaves the listening ports.

Prints "ready" once every port listens; runs until stdin closes.
"""
import argparse
import asyncio
import collections
import sys

CHUNK = 16 * 1024
# What is read ahead of the client in each direction: a socket buffer's worth, so a server does not count as sent
# what a client that hangs up never received.
HELD_BYTES = 256 * 1024
CONNECT_SECONDS = 10


class Direction:
    """One direction of a connection: chunks with the time each may leave, in order."""

    def __init__(self, reader, writer, delay, not_before):
        self.reader, self.writer = reader, writer
        self.delay, self.not_before = delay, not_before
        self.chunks = collections.deque()
        self.held = 0
        self.changed = asyncio.Event()

    async def read(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                while self.held >= HELD_BYTES:
                    self.changed.clear()
                    await self.changed.wait()
                data = await self.reader.read(CHUNK)
                due = max(loop.time() + self.delay, self.not_before)
                self.chunks.append((due, data))
                self.held += len(data)
                self.changed.set()
                if not data:
                    return
        except (ConnectionError, OSError):
            self.chunks.append((loop.time(), b""))
            self.changed.set()

    async def write(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                while not self.chunks:
                    self.changed.clear()
                    await self.changed.wait()
                due, data = self.chunks[0]
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                self.chunks.popleft()
                self.held -= len(data)
                self.changed.set()
                if not data:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    return
                self.writer.write(data)
                await self.writer.drain()
        except (ConnectionError, OSError):
            pass


async def relay(client_reader, client_writer, target, rtt):
    loop = asyncio.get_running_loop()
    accepted = loop.time()
    try:
        server_reader, server_writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", target),
                                                              CONNECT_SECONDS)
    except (OSError, asyncio.TimeoutError):
        client_writer.close()
        return
    try:
        await relay_open(client_reader, client_writer, server_reader, server_writer, accepted, rtt)
    except asyncio.CancelledError:
        pass  # the shaper is ending


async def relay_open(client_reader, client_writer, server_reader, server_writer, accepted, rtt):
    half = rtt / 2
    up = Direction(client_reader, server_writer, half, accepted + rtt + half)
    down = Direction(server_reader, client_writer, half, 0)
    tasks = [asyncio.ensure_future(t) for t in (up.read(), up.write(), down.read(), down.write())]
    # The connection ends when the server's side has been passed on, or either side fails.
    await asyncio.wait(tasks[3:], return_when=asyncio.FIRST_COMPLETED)
    for task in tasks:
        task.cancel()
    for writer in (client_writer, server_writer):
        writer.close()


async def main(args):
    rtt = args.rtt / 1000.0
    servers = []
    for pair in args.ports:
        listen, target = (int(p) for p in pair.split(":"))
        servers.append(await asyncio.start_server(lambda r, w, t=target: relay(r, w, t, rtt), "127.0.0.1", listen,
                                                  backlog=64))
    print("ready", flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    for server in servers:
        server.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtt", type=float, required=True, help="round trip in milliseconds")
    parser.add_argument("ports", nargs="+", help="LISTEN_PORT:TARGET_PORT")
    asyncio.run(main(parser.parse_args()))
