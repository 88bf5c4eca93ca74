"""Many model streams read at once, and how late each piece arrives after the stand-in sent it.

The streams are shared among several client processes, so that no single reader falls behind and
adds its own delay to what is measured. The stand-in stamps each piece with the machine's monotonic
clock, which every process reads alike.
"""

import asyncio
import concurrent.futures
import json
import multiprocessing
import time

CLIENT_PROCESSES = 8


class _Body:
    """Reads a response body, plain or chunked."""

    def __init__(self, reader, chunked):
        self.reader, self.chunked = reader, chunked

    async def read(self):
        if not self.chunked:
            return await self.reader.read(65536)
        size = int((await self.reader.readline()).split(b";")[0] or b"0", 16)
        if size == 0:
            return b""
        return (await self.reader.readexactly(size + 2))[:-2]


def _stamps(event):
    """The send times in one server-sent event, and whether it ends the stream."""
    data = "".join(line[5:].strip() for line in event.split("\n") if line.startswith("data:"))
    name = next((line[6:].strip() for line in event.split("\n") if line.startswith("event:")), "")
    if data == "[DONE]" or name == "done":
        return [], True
    try:
        value = json.loads(data)
    except ValueError:
        return [], False
    content = value.get("content") if isinstance(value, dict) else None
    if content is None and isinstance(value, dict) and value.get("choices"):
        content = value["choices"][0].get("delta", {}).get("content")
    return [float(word) for word in (content or "").split()], name == "error"


async def _stream(host, port, path, headers, body):
    reader, writer = await asyncio.open_connection(host, port)
    try:
        lines = [f"POST {path} HTTP/1.1", f"Host: {host}:{port}", "Accept: text/event-stream",
                 "Content-Type: application/json", f"Content-Length: {len(body)}"]
        lines += [f"{name}: {value}" for name, value in headers.items()]
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        head = (await reader.readuntil(b"\r\n\r\n")).decode().lower()
        if " 200 " not in head.split("\r\n", 1)[0]:
            return [], False
        source = _Body(reader, "transfer-encoding: chunked" in head)
        late, pending, ended = [], "", False
        while not ended:
            data = await source.read()
            if not data:
                break
            now = time.monotonic()
            pending += data.decode(errors="replace").replace("\r\n", "\n")
            *events, pending = pending.split("\n\n")
            for event in events:
                stamps, ended = _stamps(event)
                late += [now - stamp for stamp in stamps]
                if ended:
                    break
        return late, ended
    finally:
        writer.close()


async def _all(host, port, path, requests):
    runs = await asyncio.gather(*(_stream(host, port, path, headers, body)
                                  for headers, body in requests), return_exceptions=True)
    finished = [run for run in runs if not isinstance(run, BaseException) and run[1]]
    return len(finished), [delay for run, _ in finished for delay in run]


def _read_share(host, port, path, requests):
    return asyncio.run(_all(host, port, path, requests))


def read_streams(host, port, path, requests, processes=CLIENT_PROCESSES):
    """Reads one stream for each (headers, body) at once, from `processes` client processes; gives
    how many ended properly and the sorted delays of every piece, in seconds."""
    shares = [requests[number::processes] for number in range(processes)]
    context = multiprocessing.get_context("spawn")  # the caller runs threads of its own
    with concurrent.futures.ProcessPoolExecutor(processes, mp_context=context) as pool:
        runs = list(pool.map(_read_share, *zip(*((host, port, path, share)
                                                  for share in shares if share))))
    return sum(count for count, _ in runs), sorted(delay for _, late in runs for delay in late)


def percentile(values, share):
    return values[min(len(values) - 1, int(len(values) * share))] if values else float("inf")
