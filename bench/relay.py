#!/usr/bin/python3
"""A long link on loopback for the benchmarks: TCP relays that deliver every byte half a
round trip later and cap the rate, each direction on its own.

    relay.py link --rtt-ms MS --rate-mbit R --map LISTEN_PORT:TARGET_HOST:TARGET_PORT
                  [--map ...] [--listen 127.0.0.1] [--stats FILE]
    relay.py stream --rtt-ms MS --rate-mbit R [--mib N]

link: one relay per --map, all on the same emulated line. Prints "READY" once every port
listens, and serves until it is killed. With --stats, every connection that ends appends
a line "CONN <listen port> <round trips> <bytes up> <bytes down> <seconds up>", the last
from the client's first byte to its last (for a data connection: how fast the data went).

stream: a plain TCP stream of N MiB (default 32) through a relay of the same kind, in this
process, into a sink; prints "rate_mbit <measured> cap_mbit <cap> fraction <measured/cap>".
The rate counts from the sink's first byte to its last, so the round trip of the start is
not part of it: this is what the relay lets through, the figure that must not be the limit.

The line behaves as a line, not as an endless buffer: each direction holds at most one
bandwidth-delay product plus a small queue, and reads nothing more from the sender until
bytes leave, so the sender's own flow control (and its progress) sees the link. A new
connection costs a round trip before the server sees it, as TCP's handshake does: the
relay connects to the target one and a half round trips after it accepted, which is when
a real handshake's last packet would reach the server. Slow start and losses are not
emulated: the figures are what a clean, warmed-up line allows.
"""

import argparse
import asyncio
import collections
import socket
import sys
import time

CHUNK = 32 * 1024
# What the relay's own sockets may hold besides the line itself: small, so that they do not
# become a buffer the sender can fill ahead of the line.
SOCKET_BUFFER = 64 * 1024


class Direction:
    """One direction of the line: a rate cap, then half the round trip of delay."""

    def __init__(self, rate, delay, stats=None):
        self.rate = rate  # bytes per second
        self.delay = delay  # seconds
        self.limit = int(rate * delay) + max(64 * 1024, int(rate * 0.01))
        self.queue = collections.deque()
        self.held = 0
        self.busy_until = 0.0
        self.changed = asyncio.Event()
        self.bytes = 0
        self.first = None
        self.last = None

    def schedule(self, data, now):
        start = max(now, self.busy_until)
        self.busy_until = start + len(data) / self.rate
        self.queue.append((self.busy_until + self.delay, data))
        self.held += len(data)
        self.bytes += len(data)
        if self.first is None:
            self.first = now
        self.last = now
        self.changed.set()

    async def pump(self, reader, on_read):
        """Reads the sender while the line has room; queues an end marker at its end."""
        loop = asyncio.get_running_loop()
        while True:
            while self.held >= self.limit:
                self.changed.clear()
                await self.changed.wait()
            data = await reader.read(min(CHUNK, self.limit - self.held))
            if not data:
                self.queue.append((max(loop.time(), self.busy_until) + self.delay, None))
                self.changed.set()
                return
            on_read(loop.time())
            self.schedule(data, loop.time())

    async def deliver(self, writer, ready, on_deliver):
        """Writes each queued chunk to the receiver at its time, once `ready` is done."""
        loop = asyncio.get_running_loop()
        await ready
        while True:
            while not self.queue:
                self.changed.clear()
                await self.changed.wait()
            when, data = self.queue[0]
            wait = when - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()
            self.queue.popleft()
            self.held -= len(data)
            on_deliver()
            self.changed.set()


class Turns:
    """Counts the round trips of one connection: the connect, then every time the client
    speaks again after the server answered, at least half a round trip after it last
    spoke (a reply it waited for, not bytes that happened to cross)."""

    def __init__(self, delay):
        self.delay = delay
        self.count = 1
        self.last_client = None
        self.answered = False

    def client(self, now):
        if self.last_client is not None and self.answered and now - self.last_client >= self.delay:
            self.count += 1
        if self.last_client is None and self.answered:
            self.count += 1  # the server spoke first (a greeting) and the client waited
        self.last_client = now
        self.answered = False

    def server(self):
        self.answered = True


def tune(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SOCKET_BUFFER)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SOCKET_BUFFER)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def open_target(host, port, not_before):
    loop = asyncio.get_running_loop()
    wait = not_before - loop.time()
    if wait > 0:
        await asyncio.sleep(wait)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tune(sock)
    sock.setblocking(False)
    await loop.sock_connect(sock, (host, port))
    return await asyncio.open_connection(sock=sock, limit=CHUNK)


async def relay(client_reader, client_writer, target, rate, delay, listen_port, stats):
    loop = asyncio.get_running_loop()
    accepted = loop.time()
    up = Direction(rate, delay)
    down = Direction(rate, delay)
    turns = Turns(delay)
    connecting = asyncio.ensure_future(open_target(target[0], target[1], accepted + 3 * delay))
    try:
        server_reader, server_writer = await connecting
    except OSError:
        client_writer.close()
        return
    ready = loop.create_future()
    ready.set_result(None)
    tasks = [
        asyncio.ensure_future(up.pump(client_reader, turns.client)),
        asyncio.ensure_future(up.deliver(server_writer, ready, lambda: None)),
        asyncio.ensure_future(down.pump(server_reader, lambda now: None)),
        asyncio.ensure_future(down.deliver(client_writer, ready, turns.server)),
    ]
    try:
        await asyncio.gather(*tasks)
    except (ConnectionError, OSError, asyncio.CancelledError):
        # One side broke off, or the relay itself ends: the other side goes too.
        for task in tasks:
            task.cancel()
    finally:
        for writer in (client_writer, server_writer):
            writer.close()
        if stats:
            with open(stats, "a", encoding="ascii") as out:
                seconds = up.last - up.first if up.first is not None else 0.0
                out.write("CONN %d %d %d %d %.3f\n"
                          % (listen_port, turns.count, up.bytes, down.bytes, seconds))


def listening_socket(host, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Accepted sockets inherit the buffers: small from the first byte on.
    tune(sock)
    sock.bind((host, port))
    sock.listen(16)
    sock.setblocking(False)
    return sock


async def serve_link(args):
    rate = args.rate_mbit * 1e6 / 8
    delay = args.rtt_ms / 2000.0
    servers = []
    for mapping in args.map:
        listen_port, host, port = mapping.split(":")
        target = (host, int(port))

        def handler(r, w, target=target, listen_port=int(listen_port)):
            return relay(r, w, target, rate, delay, listen_port, args.stats)

        sock = listening_socket(args.listen, int(listen_port))
        servers.append(await asyncio.start_server(handler, sock=sock, limit=CHUNK))
    print("READY", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


async def measure_stream(args):
    rate = args.rate_mbit * 1e6 / 8
    delay = args.rtt_ms / 2000.0
    total = args.mib * 1024 * 1024
    done = asyncio.get_running_loop().create_future()
    seen = {"bytes": 0, "first": None, "last": None}

    async def sink(reader, writer):
        while True:
            data = await reader.read(1024 * 1024)
            if not data:
                break
            now = time.monotonic()
            if seen["first"] is None:
                seen["first"] = now
                seen["first_bytes"] = len(data)
            seen["bytes"] += len(data)
            seen["last"] = now
        writer.close()
        done.set_result(None)

    sink_server = await asyncio.start_server(sink, "127.0.0.1", 0)
    sink_port = sink_server.sockets[0].getsockname()[1]

    def handler(r, w):
        return relay(r, w, ("127.0.0.1", sink_port), rate, delay, 0, None)

    relay_server = await asyncio.start_server(handler, sock=listening_socket("127.0.0.1", 0),
                                              limit=CHUNK)
    relay_port = relay_server.sockets[0].getsockname()[1]
    _, writer = await asyncio.open_connection("127.0.0.1", relay_port)
    block = bytes(range(256)) * (CHUNK // 256)
    sent = 0
    while sent < total:
        writer.write(block)
        sent += len(block)
        await writer.drain()
    writer.write_eof()
    await done
    measured = (seen["bytes"] - seen["first_bytes"]) * 8 / (seen["last"] - seen["first"]) / 1e6
    print("rate_mbit %.2f cap_mbit %.2f fraction %.3f"
          % (measured, args.rate_mbit, measured / args.rate_mbit))


def main(argv):
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    link = sub.add_parser("link")
    stream = sub.add_parser("stream")
    for p in (link, stream):
        p.add_argument("--rtt-ms", type=float, required=True)
        p.add_argument("--rate-mbit", type=float, required=True)
    link.add_argument("--map", action="append", required=True)
    link.add_argument("--listen", default="127.0.0.1")
    link.add_argument("--stats", default="")
    stream.add_argument("--mib", type=int, default=32)
    args = parser.parse_args(argv)
    try:
        asyncio.run(serve_link(args) if args.mode == "link" else measure_stream(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv[1:])
