"""SIGTERM while each program is busy: it ends with status 0 within its bounded waits, and alone."""

import contextlib
import os
import pathlib
import signal
import threading
import time

import requests

from edge_node import StandInEngine
from programs import eventually
from signing import Signed

# Writes its process id, then hangs until it is stopped.
CODING_AGENT = """#!/bin/sh
echo $$ >"$HOME/agent.new" && mv "$HOME/agent.new" "$HOME/agent.pid"
exec sleep 120
"""


@contextlib.contextmanager
def load(*requests_to_send, threads=8):
    """Sends the requests over and over from several threads; gives how many got an answer."""
    answered, stop = [], threading.Event()

    def send():
        with requests.Session() as session:
            while not stop.is_set():
                for request in requests_to_send:
                    with contextlib.suppress(requests.RequestException):
                        session.send(request.prepare(), timeout=30)
                        answered.append(1)

    workers = [threading.Thread(target=send) for _ in range(threads)]
    for worker in workers:
        worker.start()
    try:
        eventually(lambda: len(answered) > 100)
        yield answered
    finally:
        stop.set()
        for worker in workers:
            worker.join()


def processes_within(directory):
    """The live processes whose working directory lies in `directory`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        with contextlib.suppress(OSError):
            working = pathlib.Path(os.readlink(entry / "cwd"))
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
            if working.is_relative_to(directory) and state != "Z":
                found.append(int(entry.name))
    return found


def stopped_within(program, limit):
    """Sends SIGTERM and gives the status, once the program has ended within `limit` seconds."""
    began = time.monotonic()
    program.process.send_signal(signal.SIGTERM)
    status = program.process.wait(timeout=limit + 30)
    assert time.monotonic() - began < limit
    return status


def test_the_engine_stops_its_round_and_its_coding_agent(engine):
    engine.use_coding_agent(CODING_AGENT)
    engine.start()
    engine.database.query(
        "INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
        " VALUES ('guide', '7', true)"
    )
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")
    autoops = f"{engine.url}/api/v1/projects/7/autoops"
    for route, body in (("tasks", {"name": "登录页", "priority": "P3"}), ("start", {})):
        requests.post(f"{autoops}/{route}", json=body, auth=auth, timeout=30).raise_for_status()
    pid_file = engine.directory / "work" / "project" / "agent.pid"
    eventually(pid_file.exists)
    assert processes_within(engine.directory)

    busy = (
        requests.Request("GET", f"{autoops}/tasks", auth=auth),
        requests.Request("POST", f"{autoops}/tasks", json={"name": "更多", "priority": "P3"}, auth=auth),
        requests.Request("GET", f"{engine.url}/health"),
    )
    with load(*busy):
        # The round's loop is given 10 s, and the server its shutdown time.
        assert stopped_within(engine, limit=20) == 0
    assert engine.log_records()[-1]["message"] == "server exited"
    assert "forced to shutdown" not in engine.console()
    assert processes_within(engine.directory) == []


def test_the_platform_stops_amid_logins(platform):
    api = f"{platform.start().url}/api/v1"
    person = {"email": "ann@example.com", "password": "secret1", "name": "Ann"}
    requests.post(f"{api}/auth/register", json=person, timeout=30).raise_for_status()
    token = requests.post(f"{api}/auth/login", json=person, timeout=30).json()["data"]["access_token"]
    bearer = {"Authorization": f"Bearer {token}"}
    busy = (
        requests.Request("POST", f"{api}/auth/login", json=person),
        requests.Request("GET", f"{api}/auth/me", headers=bearer),
        requests.Request("GET", f"{api}/companies", headers=bearer),
    )
    with load(*busy):
        # Provisioning in flight is given 5 s, and the servers their shutdown time.
        assert stopped_within(platform, limit=15) == 0
    assert "server exited" in platform.console()
    assert "forced to shutdown" not in platform.console()
    assert processes_within(platform.directory) == []


def test_the_edge_node_stops_amid_uploads(node):
    engine = StandInEngine()
    try:
        node.pair(engine.url, "CODE")
        node.start()
        engine.registered_link()
        engine.answering.clear()  # Uploads stay in progress.
        for number in range(200):
            (node.docs / f"笔记{number}.md").write_text(f"# 笔记 {number}\n" + "正文。" * 500)
        eventually(lambda: engine.uploads)
        assert stopped_within(node, limit=10) == 0
    finally:
        engine.dispose()
    assert "all services stopped gracefully" in node.console()
    assert processes_within(node.directory) == []
