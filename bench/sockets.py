"""Many idle dashboard WebSockets from one process, and how long a broadcast takes to reach them."""

import asyncio
import base64
import os
import time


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


async def _await_text(reader, marker):
    while True:
        opcode, payload = await _frame(reader)
        if opcode == 8:
            raise ConnectionError("closed by the server")
        if opcode == 1 and marker in payload:
            return time.monotonic()


async def _run(host, port, path, count, marker, measure, broadcast, limit):
    connections = []
    for start in range(0, count, 200):  # in batches, so that the listen queue never overflows
        batch = [_connect(host, port, path) for _ in range(start, min(count, start + 200))]
        connections += await asyncio.gather(*batch)
    waits = [asyncio.ensure_future(_await_text(reader, marker)) for reader, _ in connections]
    await asyncio.sleep(1)
    loop = asyncio.get_running_loop()
    measured = await loop.run_in_executor(None, measure)
    sent = time.monotonic()
    await loop.run_in_executor(None, broadcast)
    done, pending = await asyncio.wait(waits, timeout=limit)
    arrivals = [task.result() - sent for task in done if task.exception() is None]
    for task in pending:
        task.cancel()
    for _, writer in connections:
        writer.close()
    return measured, arrivals


def broadcast_reach(host, port, path, count, marker, measure, broadcast, limit=10):
    """Opens `count` sockets, calls `measure` and then `broadcast`, and gives what `measure`
    returned and the seconds from the broadcast until each socket saw `marker`."""
    return asyncio.run(_run(host, port, path, count, marker.encode(), measure, broadcast, limit))
