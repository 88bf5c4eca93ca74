"""A model service on loopback. A chat answer streams slowly: it is `deltas` pieces, `interval`
apart, and each piece is the moment it was sent, on the machine's monotonic clock. An embedding is
the same fixed vector of 1,024 numbers for every text, but for a text that is itself a list of 1,024
numbers, whose embedding is that list. Several of these processes may serve one
port, so that no single one falls behind.

usage: python3 model.py PORT DELTAS INTERVAL_SECONDS
"""

import asyncio
import json
import sys
import time

VECTOR = [round(((number * 7919) % 1000) / 1000 - 0.5, 3) for number in range(1024)]


def embedding(text):
    if text.startswith("["):
        try:
            vector = json.loads(text)
        except ValueError:
            return VECTOR
        if isinstance(vector, list) and len(vector) == len(VECTOR):
            return vector
    return VECTOR


async def _answer(reader, writer, deltas, interval):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        headers = dict(line.split(": ", 1) for line in head.decode().split("\r\n")[1:] if line)
        lowered = {name.lower(): value for name, value in headers.items()}
        if lowered.get("expect", "").lower() == "100-continue":
            writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = await reader.readexactly(int(lowered.get("content-length", "0")))
        if head.split(b" ", 2)[1].endswith(b"/embeddings"):
            texts = json.loads(body).get("input") or [""]
            data = [{"embedding": embedding(text), "index": index} for index, text in enumerate(texts)]
            answer = json.dumps({"data": data, "usage": {"prompt_tokens": len(texts)}}).encode()
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Connection: close\r\nContent-Length: %d\r\n\r\n%s" % (len(answer), answer))
            await writer.drain()
            return
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                     b"Cache-Control: no-cache\r\nConnection: close\r\n\r\n")
        for number in range(deltas):
            choice = {"index": 0, "delta": {"content": f"{time.monotonic():.6f} "}}
            writer.write(f"data: {json.dumps({'choices': [choice]})}\n\n".encode())
            await writer.drain()
            await asyncio.sleep(interval)
        usage = {"prompt_tokens": 10, "completion_tokens": deltas, "total_tokens": 10 + deltas}
        last = {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}], "usage": usage}
        writer.write(f"data: {json.dumps(last)}\n\ndata: [DONE]\n\n".encode())
        await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def _serve(port, deltas, interval):
    server = await asyncio.start_server(lambda r, w: _answer(r, w, deltas, interval),
                                        "127.0.0.1", port, backlog=4096,
                                        reuse_port=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(_serve(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])))
