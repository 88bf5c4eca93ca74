"""A flow's long definition, its offline tasks' long threads and the lists of its long rows, and a
project's long goal, cost the engine a bound."""

import json
import threading

import pytest
import requests

from test_large_documents import MB, Sampler, resident, start
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory

LONG = 78 * MB


def definition(description="上线", prompt="收尾"):
    return (f"name: 发布\ndescription: {description}\nnodes:\n"
            "- {id: build, type: execute, agent: dev, next: ship}\n"
            f"- id: ship\n  type: execute\n  agent: ops\n  description: {prompt}\n")


def test_a_long_goal_is_kept_within_a_bound(engine):
    auth = start(engine)
    body = json.dumps({"terminate_goal": "目" + "g" * LONG, "max_rounds": 3}).encode()
    answer, rise = post_measured(engine, "/projects/7/autoops/config", body, method="PUT",
                                 auth=auth)
    assert answer.json() == {"code": 0, "message": "success",
                             "data": {"project_id": "7", "updated": True}}, answer.text[:300]
    # Held no more often than a project's prompt is: about three times, not five.
    assert rise < 4 * len(body), rise / MB
    assert engine.database.query(
        "SELECT length(terminate_goal), max_rounds FROM project_config WHERE project_id = '7'"
    ) == [(1 + LONG, 3)]


def test_a_long_definition_is_saved_and_answered_within_a_bound(engine):
    """A definition whose flow's description, and then one whose step's, is 78 MB: each is stored
    and answered whole, as a later read answers it, within a few times its size. The second saves
    over the first."""
    auth = start(engine)
    flow_id = None
    for case, yaml in [("flow", definition(description="述" + "d" * LONG)),
                       ("step", definition(prompt="令" + "p" * LONG))]:
        fields = {"name": f"f-{case}", "description": "发布流程", "yaml_content": yaml}
        body = json.dumps(fields | ({"flow_id": flow_id} if flow_id else {})).encode()
        answer, rise = post_measured(engine, "/flow/definitions", body, auth=auth)
        assert (answer.status_code, answer.json()["code"]) == (200, 0), (case, answer.text[:300])
        assert rise < min(400 * MB, 5 * len(body)), (case, rise / MB)

        saved = answer.json()["data"]
        flow_id = flow_id or saved["flow_id"]
        assert (saved["flow_id"], saved["name"], saved["description"], saved["version"],
                saved["status"]) == (flow_id, f"f-{case}", "发布流程", 1, "draft"), case
        assert saved["yaml_content"] == yaml, case
        graph = json.loads(saved["nodes_json"])
        long = graph["description"] if case == "flow" else graph["nodes"]["ship"]["description"]
        assert len(long) == 1 + LONG and graph["order"] == ["build", "ship"], case
        read = requests.get(f"{engine.url}/api/v1/flow/definitions/{flow_id}", auth=auth,
                            timeout=600)
        assert read.json()["data"] == saved, case
        del answer, saved, graph, long, read
    assert engine.database.query(
        "SELECT count(*), max(length(yaml_content)) FROM flow_definitions") == [(1, len(yaml))]


def append(engine, task, content, auth):
    body = json.dumps({"content": content}).encode()
    return post_measured(engine, f"/flow/offline-tasks/{task}/thread", body, auth=auth)


@pytest.mark.timeout(600)
def test_long_thread_messages_are_appended_within_a_bound_until_the_thread_is_full(engine):
    """Two messages at once are both kept; an append costs the same however long the thread
    already is, and one that would take the thread past what the database keeps in one value is
    refused and leaves it as it was."""
    auth = start(engine)
    task = requests.post(f"{engine.url}/api/v1/flow/offline-tasks", json={"title": "盖章"},
                         auth=auth, timeout=60).json()["data"]["task_id"]
    answers = []

    def post_short():
        answers.append(requests.post(f"{engine.url}/api/v1/flow/offline-tasks/{task}/thread",
                                     json={"content": "x" * (26 * MB)}, auth=auth, timeout=600))

    at_once = [threading.Thread(target=post_short) for _ in range(2)]
    for thread in at_once:
        thread.start()
    for thread in at_once:
        thread.join()
    assert sorted(answer.json()["data"]["count"] for answer in answers) == [1, 2]

    def kept():
        return engine.database.query(
            "SELECT role, length(content) FROM offline_task_messages WHERE task_id = %s"
            " ORDER BY id", task)

    assert kept() == [("user", 26 * MB)] * 2
    rises = []
    for count in (3, 4):
        answer, rise = append(engine, task, "a" * LONG, auth)
        assert answer.json() == {"code": 0, "message": "Thread 消息已追加",
                                 "data": {"count": count}}, answer.text[:300]
        assert rise < bound(answer.request.body), rise / MB
        rises.append(rise)
    # An append reads back none of the thread: the second costs what the first did.
    assert rises[1] < rises[0] + 32 * MB, [rise / MB for rise in rises]

    answer, rise = append(engine, task, "a" * LONG, auth)
    assert (answer.status_code, answer.json()) == (400, {
        "code": 1001, "message": "「thread_context」长度不能超过 250000000 个字节"}), answer.text[:300]
    assert rise < bound(answer.request.body), rise / MB
    assert kept() == [("user", 26 * MB)] * 2 + [("user", LONG)] * 2


SIX = 6
TEXT = 8 * MB


@pytest.mark.timeout(600)
def test_lists_of_long_offline_tasks_approvals_holds_and_auto_ops_tasks_cost_about_their_answer(
        engine):
    auth = start(engine)
    for n in range(SIX):
        later = f"now() + {n} * interval '1 second'"
        engine.database.query(
            "INSERT INTO offline_tasks (task_id, title, description, feedback, thread_context,"
            f" created_at, updated_at) VALUES (%s, %s, repeat('d', %s), repeat('f', %s),"
            f" jsonb_build_array(repeat('t', %s)), {later}, now())",
            f"ot{n}", f"t{n}", TEXT, TEXT, TEXT)
        engine.database.query(
            "INSERT INTO approval_requests (request_id, title, description, payload,"
            " review_comment, created_at, updated_at) VALUES (%s, %s, repeat('d', %s),"
            f" jsonb_build_object('k', repeat('p', %s)), repeat('c', %s), {later}, now())",
            f"ar{n}", f"a{n}", TEXT, TEXT, TEXT)
        engine.database.query(
            "INSERT INTO auto_ops_tasks (project_id, task_id, name, \"desc\", done_when,"
            " prompt_override, reason, kb_ids, created_at, updated_at) VALUES ('7', %s, %s,"
            " repeat('d', %s), repeat('w', %s), repeat('p', %s), repeat('r', %s),"
            f" jsonb_build_array(repeat('k', %s)), {later}, now())",
            f"at{n}", f"task {n}", TEXT, TEXT, TEXT, TEXT, TEXT)
        engine.database.query(
            "INSERT INTO compliance_logs (log_id, trigger, layer, content, action,"
            " review_comment, created_at, updated_at) VALUES (%s, 'output', 'l2',"
            f" repeat('c', %s), 'block', repeat('r', %s), {later}, now())",
            f"cl{n}", TEXT, TEXT)

    newest = list(reversed(range(SIX)))
    cases = [
        ("/flow/offline-tasks", "task_id", "ot",
         {"description": "d" * TEXT, "feedback": "f" * TEXT,
          "thread_context": json.dumps(["t" * TEXT])}),
        ("/flow/approvals/pending", "request_id", "ar",
         {"description": "d" * TEXT, "payload": json.dumps({"k": "p" * TEXT}),
          "review_comment": "c" * TEXT}),
        ("/projects/7/autoops/tasks", "task_id", "at", {"desc": "d" * TEXT}),
        ("/flow/compliance/pending", "log_id", "cl",
         {"content": "c" * TEXT, "review_comment": "r" * TEXT}),
    ]
    for path, key, prefix, texts in cases:
        before = resident(engine.process)
        with Sampler(engine.process) as memory:
            answer = requests.get(f"{engine.url}/api/v1{path}", auth=auth, timeout=600)
        rise = memory.highest - before
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, "success"), path
        rows = reply["data"] if isinstance(reply["data"], list) else reply["data"]["list"]
        assert [row[key] for row in rows] == [f"{prefix}{n}" for n in newest], path
        for row in rows:
            assert {name: row.get(name) for name in texts} == texts, path
        # The rows are written one at a time: a page costs about its answer, not twice or more.
        assert rise < len(answer.content) + 16 * MB, (path, rise / MB, len(answer.content) / MB)
        del answer, reply, rows

    short = requests.get(f"{engine.url}/api/v1/flow/offline-tasks?limit=2", auth=auth,
                         timeout=600).json()["data"]
    assert [task["task_id"] for task in short] == ["ot5", "ot4"]
