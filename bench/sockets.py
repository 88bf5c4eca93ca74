"""Many idle dashboard WebSockets, and how long a broadcast takes to reach them.

The sockets are shared among several client processes, so that the time that one reader needs to
visit thousands of sockets is not counted as the server's. Each process stamps an arrival with the
machine's monotonic clock, which every process reads alike.
"""

import asyncio
import base64
import multiprocessing
import os
import time

CLIENT_PROCESSES = 8


async def _connect(host, port, path):
    reader, writer = await asyncio.open_connection(host, port)
    key = base64.b64encode(os.urandom(16)).decode()
    writer.write((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = await reader.readuntil(b"\r\n\r\n")
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise RuntimeError(f"no upgrade: {head[:80]!r}")
    return reader, writer


async def _frame(reader):
    """The payload of the next frame from the server, which never masks."""
    first, second = await reader.readexactly(2)
    length = second & 0x7F
    if length == 126:
        length = int.from_bytes(await reader.readexactly(2), "big")
    elif length == 127:
        length = int.from_bytes(await reader.readexactly(8), "big")
    return first & 0x0F, await reader.readexactly(length)


def _pong(payload):
    """A client's answer to a ping, masked as a client's frames must be."""
    mask = os.urandom(4)
    masked = bytes(byte ^ mask[number % 4] for number, byte in enumerate(payload))
    return bytes([0x8A, 0x80 | len(payload)]) + mask + masked


async def _await_text(reader, writer, marker):
    while True:
        opcode, payload = await _frame(reader)
        if opcode == 8:
            raise ConnectionError("closed by the server")
        if opcode == 9:  # so that a socket held longer than the server's read limit stays open
            writer.write(_pong(payload))
        if opcode == 1 and marker in payload:
            return time.monotonic()


async def _hold(host, port, path, count, marker, limit, pipe):
    connections = []
    for start in range(0, count, 100):  # in batches, so that the listen queue never overflows
        batch = [_connect(host, port, path) for _ in range(start, min(count, start + 100))]
        connections += await asyncio.gather(*batch)
    waits = [asyncio.ensure_future(_await_text(reader, writer, marker))
             for reader, writer in connections]
    pipe.send(len(connections))
    done, pending = await asyncio.wait(waits, timeout=limit)
    for task in pending:
        task.cancel()
    for _, writer in connections:
        writer.close()
    return [task.result() for task in done if task.exception() is None]


def _client(host, port, path, count, marker, limit, pipe):
    try:
        pipe.send(asyncio.run(_hold(host, port, path, count, marker, limit, pipe)))
    except Exception as failure:  # the parent reports it
        pipe.send(failure)


def _received(pipe):
    value = pipe.recv()
    if isinstance(value, Exception):
        raise RuntimeError(f"a socket client failed: {value!r}")
    return value


def broadcast_reach(host, port, path, count, marker, measure, broadcast, settle=1, limit=10,
                    processes=CLIENT_PROCESSES):
    """Opens `count` sockets from `processes` client processes, waits `settle` seconds once all
    are open, calls `measure` and then `broadcast`, and gives what `measure` returned and the
    seconds from the broadcast until each socket saw `marker`."""
    context = multiprocessing.get_context("spawn")  # the caller may run threads of its own
    clients = []
    try:
        for number in range(processes):
            share = count // processes + (number < count % processes)
            ours, theirs = context.Pipe()
            child = context.Process(target=_client, daemon=True,
                                    args=(host, port, path, share, marker.encode(),
                                          settle + limit + 30, theirs))
            child.start()
            clients.append((child, ours))
        opened = sum(_received(pipe) for _, pipe in clients)
        if opened != count:
            raise RuntimeError(f"only {opened} of {count} sockets opened")
        time.sleep(settle)
        measured = measure()
        sent = time.monotonic()
        broadcast()
        arrivals, deadline = [], sent + limit
        for _, pipe in clients:
            if pipe.poll(max(0, deadline - time.monotonic())):
                arrivals += [arrival - sent for arrival in _received(pipe)]
        return measured, arrivals
    finally:
        for child, _ in clients:
            child.terminate()
            child.join()
