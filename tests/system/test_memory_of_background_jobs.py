"""A job of the engine's own that passes over many rows of long texts, at each of its ticks, costs
the engine at most about one of those rows read whole."""

import json
import socket
import threading
import time
import urllib.parse

import pytest
import requests

from programs import eventually
from test_large_documents import MB, Sampler, resident, start
from test_memory_of_model_calls import model_stand_in

pytestmark = pytest.mark.memory

HOLD = "held until the check ends"


@pytest.mark.timeout(300)
def test_the_task_dispatcher_passes_over_tasks_of_long_lists_within_a_bound(engine, monkeypatch):
    """Two tasks of project 7 run on a model that does not answer yet, so that the tasks of 7 that
    wait cannot start; the dispatcher meets them at each tick, and starts none."""
    released = threading.Event()

    def watch(body):
        if HOLD in body["messages"][-1]["content"]:
            released.wait(240)

    with model_stand_in(engine, monkeypatch, watch):
        # Room for four at once and two of a project: each tick weighs six that wait.
        engine.settings["agent"] = {"max_concurrent": 4, "schedule_interval": "200ms"}
        auth = start(engine)
        try:
            held = [requests.post(f"{engine.url}/api/v1/agent/tasks", auth=auth, timeout=60,
                                  json={"title": f"held-{n}", "task_type": "research",
                                        "description": HOLD}).json()["data"]["task_id"]
                    for n in range(2)]
            running = ("SELECT count(*) FROM task_queue WHERE status = 'running'"
                       " AND task_id IN %s")
            eventually(lambda: engine.database.query(running, tuple(held))[0][0] == 2)
            [(project,)] = engine.database.query(
                "SELECT DISTINCT project_id FROM task_queue WHERE task_id IN %s", tuple(held))

            before = resident(engine.process)
            with Sampler(engine.process) as memory:
                # As a caller leaves them, each with a list of one knowledge base of a long name.
                for n in range(3):
                    engine.database.query(
                        "INSERT INTO task_queue (task_id, project_id, title, task_type, status,"
                        " priority, kb_ids, created_at, updated_at) VALUES (%s, %s, %s, 'research',"
                        " 'pending', 0, jsonb_build_array(repeat('a', %s)), now(), now())",
                        f"waiting-{n}", project, f"waiting-{n}", 78 * MB)
                time.sleep(5)  # some twenty ticks
            rise = memory.highest - before

            assert engine.database.query(
                "SELECT task_id, status, octet_length(kb_ids::text) FROM task_queue"
                " WHERE task_id LIKE 'waiting-%' ORDER BY task_id") == [
                    (f"waiting-{n}", "pending", 78 * MB + 4) for n in range(3)]
            assert rise < 78 * MB, rise / MB
        finally:
            engine.database.query("DELETE FROM task_queue WHERE task_id LIKE 'waiting-%'")
            released.set()


def rise_of_passes(engine, leave, passed, settle):
    """Starts the engine, has `leave(n)` leave the long row n of three, waits until `passed()`
    holds and for `settle` seconds more, and gives how far the engine's resident memory rose."""
    start(engine)
    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        for n in range(3):
            leave(n)
        eventually(passed, limit=120)
        time.sleep(settle)
    return memory.highest - before


@pytest.mark.timeout(300)
def test_the_event_jobs_pass_over_long_events_within_a_bound(engine):
    """Three long events wait, unchanged for ten minutes: the classifier's batches meet them every
    thirty seconds, and the requeue of stale events hands them to the subscribers a minute after
    the start."""
    rise = rise_of_passes(
        engine,
        lambda n: engine.database.query(
            "INSERT INTO events (event_id, source, event_type, title, content, status,"
            " project_id, created_at, updated_at) VALUES (%s, 'shop', 'order.new', %s,"
            " repeat('a', %s), 'pending', '7', now() - interval '10 minutes',"
            " now() - interval '10 minutes')", f"long-{n}", f"long-{n}", 78 * MB),
        lambda: "startup requeue done" in engine.logs(),
        settle=5)  # for the subscribers to have the last

    assert engine.database.query(
        "SELECT event_id, status, octet_length(content) FROM events ORDER BY event_id") == [
            (f"long-{n}", "pending", 78 * MB) for n in range(3)]
    # One event at a time is handed over whole, its content held twice as it is read.
    assert rise < 2 * 78 * MB + 40 * MB, rise / MB


@pytest.mark.timeout(300)
def test_the_sweep_of_unanswered_edge_commands_reads_one_at_a_time(engine):
    """Three commands of long payloads were sent an hour ago to a node that never answered: the
    sweep a minute after the start queues each of them again."""
    queued = "SELECT count(*) FROM edge_commands WHERE status = 'queued'"
    rise = rise_of_passes(
        engine,
        lambda n: engine.database.query(
            "INSERT INTO edge_commands (command_id, client_id, command, payload, status,"
            " queued_at, sent_at, created_at, updated_at) VALUES (%s, 'pc', 'scan',"
            " '{\"path\": \"' || repeat('a', %s) || '\"}', 'sent', now() - interval '1 hour',"
            " now() - interval '1 hour', now(), now())", f"lost-{n}", 78 * MB),
        lambda: engine.database.query(queued)[0][0] == 3,
        settle=2)  # for the last to be read

    assert engine.database.query(
        "SELECT command_id, recover_count, octet_length(payload) FROM edge_commands"
        " ORDER BY command_id") == [(f"lost-{n}", 1, 78 * MB + 12) for n in range(3)]
    # One command at a time is read whole, its payload held twice as it is read.
    assert rise < 2 * 78 * MB + 40 * MB, rise / MB


# Works at its task and never says it is done, so that no round is a review.
WORKING_AGENT = "#!/bin/sh\necho 'still working'\n"


@pytest.mark.timeout(300)
def test_an_auto_ops_round_holds_the_long_texts_of_its_tasks_once_beside_what_it_stores(engine):
    """Project 7 runs one short task; three finished tasks of a long description, completion
    criterion and prompt are in its schedule too. The schedule, which a round stores whole, holds
    each of them once, and its stored form once more."""
    engine.use_coding_agent(WORKING_AGENT)
    auth = start(engine)
    engine.database.query(
        "INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
        " VALUES ('guide', '7', true)")

    def post(route, body):
        requests.post(f"{engine.url}/api/v1/projects/7/autoops/{route}", json=body, auth=auth,
                      timeout=30).raise_for_status()

    for name in ("short", "long-desc", "long-done_when", "long-prompt_override"):
        post("tasks", {"name": name, "priority": "P3"})
    for column in ("desc", "done_when", "prompt_override"):
        engine.database.query(
            f'UPDATE auto_ops_tasks SET "{column}" = repeat(\'a\', %s), finished = true,'
            " status = 'finished' WHERE name = %s", 78 * MB, f"long-{column}")

    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        post("start", {})
        # The round's end is stored, and then its schedule.
        counted = "SELECT run_count >= 1 FROM auto_ops_meta"
        eventually(lambda: engine.database.query(counted) == [(True,)], limit=120)
        time.sleep(1)
    rise = memory.highest - before

    assert engine.database.query(
        "SELECT r.mode, t.name FROM auto_ops_rounds r JOIN auto_ops_tasks t USING (task_id)"
        " ORDER BY r.round_no LIMIT 1") == [("task", "short")]
    stored = "SELECT octet_length(schedule_json::text) > 3 * %s FROM auto_ops_meta"
    assert engine.database.query(stored, 78 * MB) == [(True,)]
    # The three long texts, held once in the schedule as the round loads it, and once more as their
    # rows are read or as it is stored.
    assert rise < 2 * 3 * 78 * MB + 40 * MB, rise / MB


class EdgeNode:
    """A node on the engine's edge socket, under the shared token, that reads what it is sent."""

    def __init__(self, engine, token):
        port = urllib.parse.urlsplit(engine.url).port
        self.peer = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.peer.sendall(
            "GET /ws/edge HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
            "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer {token}\r\n\r\n"
            .encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.peer.recv(1)
        assert answer.startswith(b"HTTP/1.1 101"), answer

    def send(self, message):
        data = json.dumps(message).encode()
        assert len(data) < 126
        self.peer.sendall(bytes([0x81, 0x80 | len(data)]) + bytes(4) + data)  # masked by zeros

    def _read(self, count):
        data = bytearray()
        while len(data) < count:
            piece = self.peer.recv(min(count - len(data), 1 << 20))
            assert piece, "the engine closed the socket"
            data += piece
        return bytes(data)

    def next(self):
        """The next message, whole."""
        message = b""
        while True:
            head = self._read(2)
            size = head[1] & 0x7F
            if size >= 126:
                size = int.from_bytes(self._read(2 if size == 126 else 8), "big")
            message += self._read(size)
            if head[0] & 0x80:
                return message


@pytest.mark.timeout(300)
def test_a_node_that_registers_is_sent_its_long_queued_commands_one_at_a_time(engine):
    """Three commands of long payloads wait for node pc, which then registers and reads each."""
    engine.settings["platform"]["edge_token"] = "edge-token"
    start(engine)
    for n in range(3):
        engine.database.query(
            "INSERT INTO edge_commands (command_id, client_id, command, payload, status,"
            " queued_at, created_at, updated_at) VALUES (%s, 'pc', 'scan',"
            " '{\"path\": \"' || repeat('a', %s) || '\"}', 'queued', now(), now(), now())",
            f"waiting-{n}", 78 * MB)

    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        node = EdgeNode(engine, "edge-token")
        node.send({"type": "register", "id": "r1", "payload": {"client_id": "pc"}})
        assert json.loads(node.next())["status"] == "ok"
        sent = [json.loads(node.next()) for _ in range(3)]
        sent_state = "SELECT count(*) FROM edge_commands WHERE status = 'sent'"
        eventually(lambda: engine.database.query(sent_state) == [(3,)])
    rise = memory.highest - before

    assert [(m["type"], m["task_id"], len(m["payload"]["path"])) for m in sent] == [
        ("execute", f"waiting-{n}", 78 * MB) for n in range(3)]
    # One command at a time is read whole, its payload held twice as it is read, and twice more as
    # its message is made and written.
    assert rise < 4 * 78 * MB + 40 * MB, rise / MB
