"""WebSocket handshakes over plain sockets, from any loopback address, and, run as a program, a
flood of them.

    raw_handshake.py PORT ADDRESS=COUNT...

opens COUNT sockets to /ws from each ADDRESS, keeps every one, upgraded or not, prints how the
handshakes were answered as one line of JSON and ends when a line arrives on its input."""

import json
import resource
import socket
import sys

HANDSHAKE = ("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")


def handshake(port, path, address="127.0.0.1"):
    """The status of the answer, its body where it is a refusal, which must end the connection,
    and the socket, open or not."""
    peer = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(address, 0))
    peer.sendall(HANDSHAKE.format(path).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        piece = peer.recv(4096)
        if not piece:
            break
        answer += piece
    status = int(answer.split(b" ", 2)[1]) if answer else 0
    if status == 101:
        return status, None, peer
    while piece := peer.recv(4096):  # until the server closes
        answer += piece
    return status, json.loads(answer.partition(b"\r\n\r\n")[2] or b"null"), peer


def _flood(port, specs):
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
    answers, held = {}, []
    for spec in specs:
        address, count = spec.split("=")
        for _ in range(int(count)):
            try:
                status, _, peer = handshake(port, "/ws", address)
                held.append(peer)
            except OSError as error:
                status = type(error).__name__
            answers[status] = answers.get(status, 0) + 1
    print(json.dumps(answers), flush=True)
    sys.stdin.readline()


if __name__ == "__main__":
    _flood(int(sys.argv[1]), sys.argv[2:])
