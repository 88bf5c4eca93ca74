"""A research task with a long list of knowledge bases, started, listed or read, costs the engine
a bound."""

import json
import time

import pytest
import requests

from test_large_documents import MB, Sampler, resident, start
from test_request_memory import post_measured

pytestmark = pytest.mark.memory


def ended(engine, task_id, within=120):
    """Waits until the task's job has ended, so that what it holds is no other request's."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        status = engine.database.query(
            "SELECT status FROM deep_research_tasks WHERE task_id = %s", task_id)
        if status[0][0] in ("done", "failed"):
            return
        time.sleep(0.2)
    raise AssertionError(f"the job of {task_id} did not end")


def test_a_research_of_a_long_list_of_bases_is_started_within_a_bound(engine):
    auth = start(engine)
    # As many ids as a body may hold values, as long as the body's limit allows or short.
    cases = [
        ("many long ids", [f"{n:076d}" for n in range(1_040_000)]),  # 78 MB
        ("many short ids", [f"{n:020d}" for n in range(1_040_000)]),  # 24 MB
    ]
    for name, kb_ids in cases:
        body = json.dumps({"topic": name, "kb_ids": kb_ids}, separators=(",", ":")).encode()
        answer, rise = post_measured(engine, "/research/tasks", body, auth=auth)
        assert answer.status_code == 200, (name, answer.text[:200])
        task = answer.json()["data"]
        assert (task["topic"], task["status"], task["progress"], task["project_id"]) == (
            name, "pending", 0, "7"), name
        assert task["kb_ids"] == json.dumps(kb_ids, separators=(",", ":")), name
        assert rise < min(400 * MB, 5 * len(body)), (name, rise / MB)
        stored = engine.database.query(
            "SELECT jsonb_array_length(kb_ids), kb_ids->>0, kb_ids->>-1 FROM deep_research_tasks"
            " WHERE task_id = %s", task["task_id"])
        assert stored == [(len(kb_ids), kb_ids[0], kb_ids[-1])], name
        ended(engine, task["task_id"])


LONG = 60 * MB


def test_long_research_tasks_are_listed_and_read_within_a_bound(engine):
    auth = start(engine)
    insert = ("INSERT INTO deep_research_tasks (task_id, project_id, topic, kb_ids, created_at,"
              " updated_at) VALUES (%s, %s, %s, jsonb_build_array(repeat('k', %s)),"
              " now() + %s * interval '1 second', now())")
    for n in range(4):
        engine.database.query(insert, f"t{n}", "7", f"topic {n}", LONG, n)
    engine.database.query(insert, "other", "8", "theirs", 1, 9)  # another project's, newest of all
    listed = json.dumps(["k" * LONG])

    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        answer = requests.get(f"{engine.url}/api/v1/research/tasks?per_page=500", auth=auth,
                              timeout=600)
    assert answer.status_code == 200, answer.text[:200]
    page = answer.json()
    assert (page["code"], page["message"]) == (0, "success")
    data = page["data"]
    assert [task["task_id"] for task in data["list"]] == ["t3", "t2", "t1", "t0"]
    assert [task["topic"] for task in data["list"]] == [f"topic {n}" for n in range(3, -1, -1)]
    assert {task["kb_ids"] for task in data["list"]} == {listed}
    assert (data["total"], data["page"], data["per_page"]) == (4, 1, 20)
    assert memory.highest - before < 400 * MB, (memory.highest - before) / MB

    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        answer = requests.get(f"{engine.url}/api/v1/research/tasks/t1", auth=auth, timeout=600)
    assert answer.status_code == 200, answer.text[:200]
    data = answer.json()["data"]
    assert (data["task"]["task_id"], data["task"]["kb_ids"], data["sources"]) == ("t1", listed, [])
    assert memory.highest - before < 400 * MB, (memory.highest - before) / MB

    # A page past the end is the same envelope with an empty list.
    page = requests.get(f"{engine.url}/api/v1/research/tasks?page=9", auth=auth, timeout=60).json()
    assert page == {"code": 0, "message": "success",
                    "data": {"list": [], "total": 4, "page": 9, "per_page": 20}}
