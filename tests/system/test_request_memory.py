"""One request costs a server memory in proportion to what its route reads, not to what was sent."""

import json
import os
import socket
import threading
import time

import pytest
import requests

import stand_ins
from owner import Owner
from programs import BIN
from test_platform_process import log_in
from test_large_documents import MB, Sampler, resident, start

pytestmark = pytest.mark.memory

JSON = {"Content-Type": "application/json"}


def padded(count, **fields):
    """An object of `fields` and, beside them, a member of `count` numbers: two bytes each."""
    return (json.dumps(fields)[:-1] + ', "pad": [' + "0," * (count - 1) + "0]}").encode()


def post_measured(server, path, body, headers=None, method="POST", **arguments):
    """Posts (or sends by `method`) `body` and gives the answer and how far the server's resident
    memory rose meanwhile."""
    headers = JSON | (headers or {})
    before = resident(server.process)
    with Sampler(server.process) as memory:
        answer = requests.request(method, f"{server.url}/api/v1{path}", data=body, headers=headers,
                                  timeout=600, **arguments)
    return answer, memory.highest - before


def bound(body):
    """How far one request of `body` may raise a server: 400 MB, or five times the body where that
    is less. A sanitized build keeps a shadow and guard bytes beside each byte of its heap, an
    eighth and more again, so it is given a quarter more."""
    most = min(400 * MB, 5 * len(body))
    return most * 5 // 4 if BIN.parent.name == "asan" else most


def test_a_body_of_millions_of_numbers_costs_the_engine_a_bound(engine):
    auth = start(engine)
    search = {"query": "refund", "company_id": "1"}
    answer, rise = post_measured(engine, "/kb/search", padded(39_000_000, **search), auth=auth)
    assert (answer.status_code, answer.json()["code"]) == (413, 1001), answer.text[:200]
    assert rise < 400 * MB, rise / MB

    # A few members that the route does not read are passed over.
    answer, _ = post_measured(engine, "/kb/search", padded(1000, **search), auth=auth)
    assert answer.json()["code"] == 0, answer.text[:200]


def test_an_anonymous_login_of_millions_of_numbers_costs_the_platform_a_bound(platform):
    options = os.environ.get("ASAN_OPTIONS", "")
    platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    platform.start()
    login = {"email": "ann@example.com", "password": "secret1"}
    answer, rise = post_measured(platform, "/auth/login", padded(39_000_000, **login))
    assert (answer.status_code, answer.json()["code"]) == (413, 1001), answer.text[:200]
    assert rise < 400 * MB, rise / MB

    answer, _ = post_measured(platform, "/auth/login", padded(1000, **login))
    assert answer.json()["code"] == 2003, answer.text[:200]  # No such account, and so refused.


MINUTES = 29 * MB // len("记录\n".encode())


def add_long_meetings(engine, project):
    for n in range(8):
        engine.database.query(
            "INSERT INTO meetings (meeting_id, project_id, title, raw_content, created_at, updated_at)"
            " VALUES (%s, %s, %s, repeat(%s, %s), now(), now())",
            f"m{n}", project, f"m{n}", "记录\n", MINUTES)


def check_long_meetings(answer):
    assert answer.status_code == 200, answer.text[:200]
    page = answer.json()["data"]
    assert [meeting["meeting_id"] for meeting in page["list"]] == [f"m{n}" for n in range(7, -1, -1)]
    assert {meeting["raw_content"] for meeting in page["list"]} == {"记录\n" * MINUTES}
    assert (page["total"], page["page"], page["per_page"]) == (8, 1, 20)


def test_a_page_of_long_meetings_costs_the_engine_a_bound(engine):
    auth = start(engine)
    add_long_meetings(engine, "7")
    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        answer = requests.get(f"{engine.url}/api/v1/projects/7/meetings", auth=auth, timeout=600)
    check_long_meetings(answer)
    assert memory.highest - before < 400 * MB, (memory.highest - before) / MB


def test_a_long_answer_passes_through_the_platform_within_a_bound(platform, engine):
    """The page of long meetings above, some 230 MB, read by the project's owner through the
    platform, which holds no more than a few pieces of it at a time."""
    port = engine.settings["server"]["port"]
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    options = os.environ.get("ASAN_OPTIONS", "")
    platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    owner = Owner(platform.start().url, "ann@example.com", "owner-password")
    project = owner.found_project(port)
    engine.settings["platform"] |= owner.engine_settings(project)
    start(engine)
    add_long_meetings(engine, str(project))

    before = resident(platform.process)
    with Sampler(platform.process) as memory:
        answer = requests.get(f"{platform.url}/api/v1/projects/{project}/meetings",
                              headers={"Authorization": f"Bearer {owner.token}"}, timeout=600)
    check_long_meetings(answer)
    assert memory.highest - before < 128 * MB, (memory.highest - before) / MB


class LongAnswers:
    """A stand-in for a project's engine on loopback: it answers every request with the same long
    page, as fast as it is taken, and counts the answers begun and what they have sent."""

    def __init__(self, size):
        self.page = b'{"code":0,"data":"' + b"m" * (size - 20) + b'"}'
        self.begun, self.sent = 0, 0
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            connection, _ = self._listener.accept()
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            head = b""
            while b"\r\n\r\n" not in head:
                head += connection.recv(65536)
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(self.page))
            self.begun += 1
            for at in range(0, len(self.page), MB):
                connection.sendall(self.page[at:at + MB])
                self.sent += MB

    def settled(self, answers):
        """Waits until `answers` have begun and their readers hold them all up."""
        sent = -1
        while self.begun < answers or sent != self.sent:
            sent = self.sent
            time.sleep(1)


def test_long_answers_left_unread_cost_the_platform_a_bound_each(platform):
    """Readers of a long answer that take none of it for a while: the platform holds what it reads
    first to tell a long answer from a short one and a piece or two beside it, and once they read
    on, each gets the whole of it."""
    engine = LongAnswers(64 * MB)
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{engine.port}"]}
    platform.settings["server"]["write_timeout"] = "120s"  # while the others are read
    options = os.environ.get("ASAN_OPTIONS", "")
    platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    owner = Owner(platform.start().url, "ann@example.com", "owner-password")
    project = owner.found_project(engine.port)
    request = (f"GET /api/v1/projects/{project}/meetings HTTP/1.1\r\nHost: x\r\n"
               f"Authorization: Bearer {owner.token}\r\n\r\n").encode()

    readers = []
    before = resident(platform.process)
    with Sampler(platform.process) as memory:
        for _ in range(12):
            reader = socket.socket()
            reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            reader.connect(("127.0.0.1", platform.settings["server"]["port"]))
            reader.sendall(request)
            readers.append(reader)
        engine.settled(len(readers))
    assert memory.highest - before < 12 * 16 * MB, (memory.highest - before) / MB

    for reader in readers:
        with reader, reader.makefile("rb") as answer:
            assert answer.readline() == b"HTTP/1.1 200 OK\r\n"
            while answer.readline() != b"\r\n":
                pass
            pieces = []
            while size := int(answer.readline(), 16):
                pieces.append(answer.read(size + 2)[:-2])
            assert b"".join(pieces) == engine.page


def test_a_long_chat_message_or_research_topic_is_refused_within_a_bound(engine):
    auth = start(engine)
    conversation = requests.post(f"{engine.url}/api/v1/chat/conversations", json={"project_id": "7"},
                                 auth=auth, timeout=60).json()["data"]["id"]
    cases = [
        (f"/chat/conversations/{conversation}/stream", "message", 70 * MB, 200_000, "chat_messages"),
        ("/research/tasks", "topic", 29 * MB, 10_000, "deep_research_tasks"),
    ]
    for path, key, size, limit, table in cases:
        body = json.dumps({key: "x" * size}).encode()
        answer, rise = post_measured(engine, path, body, auth=auth)
        assert (answer.status_code, answer.json()["code"]) == (400, 1001), answer.text[:200]
        assert answer.json()["message"] == f"「{key}」长度不能超过 {limit} 个字符"
        assert rise < min(400 * MB, 5 * len(body)), (path, rise / MB)
        assert engine.database.query(f"SELECT count(*) FROM {table}") == [(0,)]


def test_one_long_text_is_refused_or_read_within_a_bound(platform, engine):
    """A single text of 78 MB in a member that the route reads: refused for its length by the
    engine's knowledge bases and the platform's conversations, and read by an anonymous login."""
    auth = start(engine)
    options = os.environ.get("ASAN_OPTIONS", "")
    platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    platform.start()
    headers = {"Authorization": "Bearer " + log_in(platform.url)["access_token"]}
    long = "x" * (78 * MB)
    cases = [
        (engine, "/kb/bases", {"name": long, "kb_type": "project", "company_id": "1"},
         {"auth": auth}, (400, 1001)),
        (platform, "/chat/conversations", {"title": long}, {"headers": headers},
         (400, 1001, "「title」长度不能超过 200 个字符")),
        (platform, "/auth/login", {"email": "ann@example.com", "password": long}, {}, (401, 2003)),
    ]
    rises = {}
    for server, path, fields, arguments, expected in cases:
        body = json.dumps(fields).encode()
        answer, rise = post_measured(server, path, body, **arguments)
        got = (answer.status_code, answer.json()["code"], answer.json()["message"])
        assert got[:len(expected)] == expected, (path, answer.text[:200])
        rises[path] = rise / MB
    assert all(rise < min(400, 5 * 78) for rise in rises.values()), rises


def test_a_long_text_goes_to_the_model_and_the_embedder_within_a_bound(engine):
    """One long text of a search or a chat turn, on its way to the embedder or the model: the engine
    holds it a few times over at most, not once for each step it passes."""
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        auth = start(engine)
        text = "q" * 78_000_000
        cases = [
            ("/kb/search", {"query": text, "company_id": "1"}),
            ("/llm/chat", {"messages": [{"role": "user", "content": text}]}),
            ("/guided/chat/stream", {"user_message": text}),
        ]
        for path, fields in cases:
            body = json.dumps(fields).encode()
            answer, rise = post_measured(engine, path, body, auth=auth)
            assert answer.status_code == 200, (path, answer.text[:200])
            if path.endswith("/stream"):
                assert "event: done" in answer.text, (path, answer.text[-500:])
            else:
                assert answer.json()["code"] == 0, (path, answer.text[:200])
            assert rise < min(400 * MB, 5 * len(body)), (path, rise / MB)
    finally:
        model.shutdown()


def test_a_long_text_of_broken_bytes_is_refused_within_a_bound(platform, engine):
    """78 MB of bytes that are no UTF-8, each of which would be read as three: refused as past the
    body's limit, by a model call on the engine and by an anonymous registration on the platform."""
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        auth = start(engine)
        options = os.environ.get("ASAN_OPTIONS", "")
        platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
        platform.start()
        broken = b"\xff" * (78 * MB)
        cases = [
            (engine, "/llm/chat", b'{"messages":[{"role":"user","content":"' + broken + b'"}]}',
             {"auth": auth}),
            (platform, "/auth/register",
             b'{"email":"bob@example.com","password":"secret1","name":"' + broken + b'"}', {}),
        ]
        for server, path, body, arguments in cases:
            answer, rise = post_measured(server, path, body, **arguments)
            got = (answer.status_code, answer.json()["code"], answer.json()["message"])
            assert got == (413, 1001, "请求内容过大，不能超过 80MB"), (path, answer.text[:200])
            assert rise < min(400 * MB, 5 * len(body)), (path, rise / MB)
    finally:
        model.shutdown()
