"""Dashboard sockets on both servers are capped, and the servers run at the most descriptors that
they may hold, so that a flood of connections leaves them answering everything else."""

import http.client
import json
import pathlib
import resource
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest
import requests

from programs import eventually
from raw_handshake import HANDSHAKE, handshake
from signing import Signed
from test_large_documents import MB, Sampler, resident, start
from test_memory_of_agent_routes import Dashboard
from test_platform_process import log_in

FLOOD = pathlib.Path(__file__).with_name("raw_handshake.py")


def test_a_flood_of_dashboard_sockets_leaves_the_engine_answering(engine):
    # The engine, which runs at this process's hard descriptor limit, takes at most half of it for
    # them.
    held = min(4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1] // 2)
    port = engine.start().settings["server"]["port"]
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")

    # One address holds at most 256, and the next is told why.
    mine = [handshake(port, "/ws", "127.0.9.1") for _ in range(257)]
    assert [status for status, _, _ in mine].count(101) == 256
    status, body, _ = mine[-1]
    assert (status, body["code"]) == (429, 1004)
    assert "ws.max_conns_per_address" in body["message"]

    # 20,000 more from 80 addresses and four processes, each within its own descriptor limit; the
    # refused ones are closed by the engine.
    floods = [
        subprocess.Popen(
            [sys.executable, FLOOD, str(port),
             *(f"127.0.{first}.{host}=250" for host in range(1, 21))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        for first in range(1, 5)
    ]
    try:
        answers = {}
        for flood in floods:
            for status, count in json.loads(flood.stdout.readline()).items():
                answers[status] = answers.get(status, 0) + count
        assert answers == {"101": held - 256, "429": 20_000 - (held - 256)}

        for url, signed in ((f"{engine.url}/health", None), (f"{engine.url}/api/v1/edge/status", auth)):
            started = time.monotonic()
            assert requests.get(url, auth=signed, timeout=3).status_code == 200
            assert time.monotonic() - started < 3
        assert "accept failed" not in engine.logs()
    finally:
        for flood in floods:
            flood.communicate("end\n", timeout=60)
    for _, _, peer in mine:
        peer.close()


def open_files(pid):
    """The soft and hard descriptor limits that the process runs with."""
    for line in pathlib.Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith("Max open files"):
            return tuple(int(field) for field in line.split()[3:5])
    raise AssertionError(f"no descriptor limit for {pid}")


@pytest.mark.parametrize("program", ["engine", "platform"])
def test_a_server_started_with_a_low_soft_descriptor_limit_runs_at_its_hard_one(program, request):
    server = request.getfixturevalue(program)
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    assert hard >= 4096, "a hard limit that leaves no room above the soft one below"
    server.descriptors = (1024, hard)
    server.start()
    assert open_files(server.process.pid) == (hard, hard)
    assert f"limit={hard} started_with=1024" in server.logs()

    # As many idle connections as the limit it was started with nearly holds leave it answering.
    soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # this process holds them all
    idle = []
    try:
        port = server.settings["server"]["port"]
        idle = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(1000)]
        started = time.monotonic()
        assert requests.get(f"{server.url}/health", timeout=3).status_code == 200
        assert time.monotonic() - started < 3
        assert "accept failed" not in server.logs()
    finally:
        for peer in idle:
            peer.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_a_low_descriptor_limit_cuts_the_cap_and_sockets_cut_off_give_their_places_back(engine):
    engine.descriptors = (1024, 1024)  # a hard limit of 1024 leaves it at 1024
    port = engine.start().settings["server"]["port"]
    assert open_files(engine.process.pid) == (1024, 1024)
    assert "ws.max_conns is more than half the engine's descriptor limit" in engine.logs()

    flood = subprocess.Popen([sys.executable, FLOOD, str(port),
                              *(f"127.0.5.{host}=100" for host in range(1, 21))],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert json.loads(flood.stdout.readline()) == {"101": 512, "429": 1488}
        started = time.monotonic()
        assert requests.get(f"{engine.url}/health", timeout=3).status_code == 200
        assert time.monotonic() - started < 3
    finally:
        flood.communicate("end\n", timeout=60)

    def reset(peer):  # gone at once, without a close of either kind
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        peer.close()

    # Sockets reset once upgraded, and handshakes whose clients went before their answers.
    for _ in range(2):
        for _, _, peer in [handshake(port, "/ws", "127.0.7.1") for _ in range(256)]:
            reset(peer)
        for _ in range(256):
            peer = socket.create_connection(("127.0.0.1", port), source_address=("127.0.7.1", 0))
            peer.sendall(HANDSHAKE.format("/ws").encode())
            reset(peer)

    def all_places():
        held = [handshake(port, "/ws", "127.0.7.1") for _ in range(257)]
        statuses = [status for status, _, _ in held]
        for _, _, peer in held:
            peer.close()
        return statuses == [101] * 256 + [429]

    eventually(all_places, limit=20)


def _low_descriptor_limit(server):
    """Starts `server` with 1,024 descriptors, which it cannot raise."""
    server.descriptors = (1024, 1024)
    started = server.start()
    assert open_files(server.process.pid) == (1024, 1024)
    return started


def _silent_and_half_sent(port, silent=3000, half=1500):
    """Opens `silent` connections that send nothing and `half` that send part of a head."""
    peers = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(silent)]
    for _ in range(half):
        peer = socket.create_connection(("127.0.0.1", port), timeout=10)
        peer.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        peers.append(peer)
    return peers


def _still_open(peers):
    count = 0
    for peer in peers:
        peer.setblocking(False)
        try:
            count += peer.recv(1) != b""
        except BlockingIOError:
            count += 1
        except OSError:
            pass
    return count


def _answers_within_3s(url, **options):
    started = time.monotonic()
    assert requests.get(url, timeout=3, **options).status_code == 200
    assert time.monotonic() - started < 3


def test_connections_left_silent_or_half_sent_leave_the_engine_answering(engine):
    # A quarter of the descriptors, 256, may wait for their requests; the longest waiting gives way.
    port = _low_descriptor_limit(engine).settings["server"]["port"]
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")
    peers = _silent_and_half_sent(port)
    try:
        _answers_within_3s(f"{engine.url}/health")
        _answers_within_3s(f"{engine.url}/api/v1/edge/status", auth=auth)
        eventually(lambda: _still_open(peers) <= 256, limit=20)
        logs = engine.logs()
        assert "accept failed" not in logs
        assert "the bounds of connections are lowered to fit the descriptor limit" in logs
    finally:
        for peer in peers:
            peer.close()


def test_connections_left_silent_or_half_sent_leave_the_platform_answering(platform):
    url = _low_descriptor_limit(platform).url
    peers = _silent_and_half_sent(platform.settings["server"]["port"])
    try:
        _answers_within_3s(f"{url}/health")
        token = log_in(url)["access_token"]
        _answers_within_3s(f"{url}/api/v1/auth/me", headers={"Authorization": f"Bearer {token}"})
        assert "accept failed" not in platform.logs()
    finally:
        for peer in peers:
            peer.close()


def test_one_users_browser_sockets_are_capped(platform):
    platform.settings["ws"] = {"max_conns_per_user": 3}
    token = log_in(platform.start().url)["access_token"]
    port, path = platform.settings["server"]["port"], f"/ws?token={token}"
    tabs = [handshake(port, path) for _ in range(4)]
    assert [status for status, _, _ in tabs] == [101, 101, 101, 429]
    assert tabs[-1][1]["code"] == 1029
    assert "ws.max_conns_per_user" in tabs[-1][1]["message"]

    tabs[0][2].close()
    reopened = []
    eventually(lambda: reopened.append(handshake(port, path)) or reopened[-1][0] == 101, limit=20)
    for _, _, peer in [*tabs, *reopened]:
        peer.close()


# Users who sign up for sockets alone, each at their own cap, take half the platform's descriptors
# at most: its other connections keep their places.
def test_many_users_browser_sockets_are_capped_together(platform):
    url = _low_descriptor_limit(platform).url
    port = platform.settings["server"]["port"]

    def signed_up(index):
        """Each from a loopback address of its own, past the bound of sign-ups from one."""
        who = json.dumps({"email": f"user{index}@example.com", "password": "secret1",
                          "name": f"User {index}"})
        answers = []
        for path in ("/api/v1/auth/register", "/api/v1/auth/login"):
            client = http.client.HTTPConnection("127.0.0.1", port, timeout=30,
                                                source_address=(f"127.0.3.{index + 1}", 0))
            client.request("POST", path, who, {"Content-Type": "application/json"})
            answers.append(json.loads(client.getresponse().read()))
            client.close()
        return answers[-1]["data"]

    users = [signed_up(index) for index in range(60)]
    def tab(user):
        try:
            return handshake(port, f"/ws?token={user['access_token']}")
        except OSError:  # closed unanswered, where every place is taken
            return 0, None, socket.socket()

    tabs = [tab(user) for user in users for _ in range(16)]
    try:
        _answers_within_3s(f"{url}/health")
        statuses = [status for status, _, _ in tabs]
        assert (statuses.count(101), statuses.count(429)) == (512, 960 - 512)
        body = next(body for status, body, _ in tabs if status == 429)
        assert body["code"] == 1029 and "ws.max_conns（512）" in body["message"], body
        _answers_within_3s(f"{url}/health")
        _answers_within_3s(f"{url}/api/v1/chat/conversations",
                           headers={"Authorization": f"Bearer {users[0]['access_token']}"})
        assert "ws.max_conns is more than half the platform's descriptor limit" in platform.logs()
    finally:
        for _, _, peer in tabs:
            peer.close()


# Handshakes made all at once never pass the platform's cap of all its sockets, each refused one
# is closed, and every socket closed, upgraded or refused, gives its place back for the next round.
def test_browser_sockets_opened_at_once_keep_to_the_cap_round_after_round(platform):
    platform.settings["ws"] = {"max_conns": 6, "max_conns_per_user": 64}
    token = log_in(platform.start().url)["access_token"]
    port, path = platform.settings["server"]["port"], f"/ws?token={token}"

    def round_at_once():
        start = threading.Barrier(30)
        tabs = [None] * 30

        def tab(index):
            start.wait()
            tabs[index] = handshake(port, path)

        threads = [threading.Thread(target=tab, args=(index,)) for index in range(30)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        try:
            statuses = [status for status, _, _ in tabs]
            assert statuses.count(101) <= 6 and statuses.count(101) + statuses.count(429) == 30
            assert all(body["code"] == 1029 and "ws.max_conns（6）" in body["message"]
                       for status, body, _ in tabs if status == 429)
            return statuses.count(101) == 6
        finally:
            for _, _, peer in tabs:
                peer.close()

    for _ in range(4):  # Each round has all the places once the last one's are given back.
        eventually(round_at_once, limit=10)


def _trickling_bodies(port, head, piece, count=800):
    """Opens `count` connections that send `head` whole and then `piece` of a body every second."""
    peers = []
    for _ in range(count):
        peer = socket.create_connection(("127.0.0.1", port), timeout=10)
        peer.sendall(head)
        peers.append(peer)
    stop = threading.Event()

    def trickle():
        while not stop.wait(1):
            for peer in peers:
                try:
                    peer.send(piece)
                except OSError:
                    pass

    thread = threading.Thread(target=trickle, daemon=True)
    thread.start()
    return peers, stop


@pytest.mark.parametrize("program", ["engine", "platform"])
def test_bodies_that_trickle_in_leave_the_server_answering(program, request):
    # Each request's head is whole and its body declared longer than is read before the handler
    # runs, or sent in chunks of no declared length; the handler waits for it.
    server = request.getfixturevalue(program)
    url = _low_descriptor_limit(server).url
    port = server.settings["server"]["port"]
    stamp = str(time.time_ns() // 1_000_000)
    if program == "engine":
        head = ("POST /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"X-Project-ID: 7\r\nX-User-ID: 42\r\nX-Timestamp: {stamp}\r\n"
                f"X-Signature: {'0' * 64}\r\nContent-Length: 1000000\r\n\r\n")
        auth = {"auth": Signed(server.settings["platform"]["hmac_secret"], "7")}
        read = f"{url}/api/v1/edge/status"
        piece = b"["
        body = [b"[" * (1_000_000 // 16)] * 16
    else:
        token = log_in(url)["access_token"]
        head = ("POST /api/v1/companies HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Authorization: Bearer {token}\r\n"
                "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
        auth = {"headers": {"Authorization": f"Bearer {token}"}}
        read = f"{url}/api/v1/auth/me"
        piece = b"1\r\n[\r\n"
        body = [b"F424\r\n" + b"[" * 62_500 + b"\r\n"] * 16 + [b"0\r\n\r\n"]
    peers, stop = _trickling_bodies(port, head.encode(), piece)
    try:
        time.sleep(3)
        _answers_within_3s(f"{url}/health")
        _answers_within_3s(read, **auth)
        # A body sent at a fair rate amid them is read whole and answered.
        fair = socket.create_connection(("127.0.0.1", port), timeout=10)
        fair.sendall(head.encode())
        for part in body:
            fair.sendall(part)
            time.sleep(0.05)
        assert fair.recv(100).startswith(b"HTTP/1.1 4")
        fair.close()
        # Those past three quarters of the descriptors, the ones that had sent least lately, gave way.
        assert _still_open(peers) <= 768
    finally:
        stop.set()
        for peer in peers:
            peer.close()


def _client_frame(message):
    """A client's text frame of `message`, masked by zeros."""
    data = json.dumps(message).encode()
    size = bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(
        "!H", len(data))
    return b"\x81" + size + bytes(4) + data


@pytest.mark.memory
def test_one_sockets_subscriptions_are_capped_in_number_and_length(engine):
    start(engine)
    dashboard = Dashboard(engine)
    try:
        before = resident(engine.process)
        with Sampler(engine.process) as memory:
            dashboard.peer.sendall(b"".join(
                _client_frame({"op": "subscribe", "channel": f"autoops:1:{n}"})
                for n in range(100)))
            long = "c" * 7900
            for batch in range(50):
                dashboard.peer.sendall(b"".join(
                    _client_frame({"op": "subscribe", "channel": f"{long}-{batch}-{n}"})
                    for n in range(1000)))
            # Answered once every subscription before it has been handled.
            dashboard.peer.sendall(_client_frame({"op": "history", "project_id": "1",
                                                  "round_id": 1}))
            deadline = time.monotonic() + 120
            while not any(b'"autoops_log_snapshot"' in head for head, *_ in dashboard.frames):
                assert time.monotonic() < deadline, len(dashboard.frames)
                time.sleep(0.1)
        assert memory.highest - before < 40 * MB, (memory.highest - before) / MB
        acknowledged = [head for head, *_ in dashboard.frames if b'"subscribe_ack"' in head]
        assert len(acknowledged) == 64
        assert all(b"autoops:1:" in head for head in acknowledged)
    finally:
        dashboard.close()
