"""One long text sent to an auto-ops or optimisation route, or a page of rows that carry long
texts, costs the engine a bound: a text longer than its column is refused where it arrives, and
one that is kept is not copied on its way to its row."""

import json

import pytest
import requests

import stand_ins
from test_large_documents import MB, Sampler, api, resident, start
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory

LONG = "a" * (78 * MB)
NOTICE = "a" * (26 * MB)
BROKEN = b"\xff" * (26 * MB)  # read as 78 MB of U+FFFD
AUTOOPS = "/projects/7/autoops"


def text_body(fields, member, text):
    """`fields` with `member` (a dotted path; a list for one item) set to `text`: a str, or the
    raw bytes of a JSON string's inside."""
    mark = "\u0000MARK\u0000"
    tree = json.loads(json.dumps(fields))
    *outer, last = member.split(".")
    place = tree
    for key in outer:
        place = place.setdefault(key, {})
    place[last.strip("[]")] = [mark] if last.endswith("[]") else mark
    before, after = json.dumps(tree).encode().split(json.dumps(mark).encode())
    inside = text if isinstance(text, bytes) else json.dumps(text)[1:-1].encode()
    return before + b'"' + inside + b'"' + after


def too_long(column, most):
    return 400, 1001, f"「{column}」长度不能超过 {most} 个字符"


REFUSED = [
    # method, path, fields, member, text, the answer, a count of what must stay unwritten
    ("POST", f"{AUTOOPS}/human-tasks", {}, "title", LONG, too_long("title", 255),
     "SELECT count(*) FROM human_task_nodes"),
    ("POST", f"{AUTOOPS}/human-tasks", {}, "title", BROKEN, too_long("title", 255),
     "SELECT count(*) FROM human_task_nodes"),
    ("POST", f"{AUTOOPS}/human-tasks", {"title": "t"}, "email", BROKEN, too_long("email", 128),
     "SELECT count(*) FROM human_task_nodes"),
    ("POST", f"{AUTOOPS}/analyze", {}, "type", LONG, too_long("type", 32),
     "SELECT count(*) FROM ai_reports"),
    ("POST", f"{AUTOOPS}/analyze", {}, "type", BROKEN, too_long("type", 32),
     "SELECT count(*) FROM ai_reports"),
    ("POST", "/optimization/regular/check", {"target_type": "agent"}, "target_id", LONG,
     too_long("target_id", 64), "SELECT count(*) FROM optimization_reports"),
    ("POST", "/optimization/regular/check", {"target_type": "agent"}, "target_id", BROKEN,
     too_long("target_id", 64), "SELECT count(*) FROM optimization_reports"),
    ("POST", f"{AUTOOPS}/permission-leases", {"action": "x"}, "agent_id", BROKEN,
     too_long("agent_id", 64), "SELECT count(*) FROM permission_leases"),
    ("POST", f"{AUTOOPS}/permission-leases", {"agent_id": "a", "action": "x"}, "expires_at",
     BROKEN, (400, 1000, "expires_at 需为 RFC3339 时间"), "SELECT count(*) FROM permission_leases"),
    ("POST", f"{AUTOOPS}/objectives", {}, "title", BROKEN, too_long("title", 255),
     "SELECT count(*) FROM objectives"),
    ("POST", f"{AUTOOPS}/roles", {}, "name", BROKEN, too_long("name", 128),
     "SELECT count(*) FROM agents WHERE agent_id <> 'r1'"),
    ("POST", f"{AUTOOPS}/roles/r1/experiences", {"content": "c"}, "source", BROKEN,
     too_long("source", 32), "SELECT count(*) FROM role_experiences"),
    # A procedure that is not JSON is the caller's mistake, refused before the row is tried.
    ("POST", f"{AUTOOPS}/roles/r1/experiences", {"content": "c"}, "sop", LONG,
     (400, 1002, "JSON 解析失败"), "SELECT count(*) FROM role_experiences"),
    ("POST", f"{AUTOOPS}/roles/r1/experiences", {"content": "c"}, "sop", BROKEN,
     (400, 1002, "JSON 解析失败"), "SELECT count(*) FROM role_experiences"),
    ("POST", f"{AUTOOPS}/tasks", {"name": "n"}, "priority", BROKEN, too_long("priority", 4),
     "SELECT count(*) FROM auto_ops_tasks"),
    ("POST", f"{AUTOOPS}/tasks", {"name": "n"}, "role_id", BROKEN, too_long("role_id", 64),
     "SELECT count(*) FROM auto_ops_tasks"),
]


def new_role(engine, auth):
    answer = requests.post(f"{engine.url}/api/v1{AUTOOPS}/roles", auth=auth, timeout=60,
                           json={"name": "r", "role_key": "r1"}).json()
    assert (answer["code"], answer["data"]["role_id"]) == (0, "r1"), answer


def test_a_text_longer_than_its_column_is_refused_within_a_bound(engine):
    auth = start(engine)
    new_role(engine, auth)
    answered, rises = [], {}
    for method, path, fields, member, text, _, unwritten in REFUSED:
        body = text_body(fields, member, text)
        answer, rise = post_measured(engine, path, body, method=method, auth=auth)
        reply = answer.json()
        answered.append((answer.status_code, reply["code"], reply["message"]))
        if rise >= bound(body):
            rises[(path, member, type(text).__name__)] = rise // MB
        assert engine.database.query(unwritten) == [(0,)], (path, member)
    assert rises == {}, "past the bound, in MB"
    assert answered == [case[5] for case in REFUSED]


@pytest.mark.timeout(600)  # a dozen bodies of 26 or 78 MB, one after another
def test_a_long_text_that_is_kept_is_stored_within_a_bound(engine):
    """Settings answered as sent, a stop's reason, an emergency stop's, a role's description, a
    version's note, a role's experience, the reason a version was chosen, a forced resume's note
    (kept twice in its audit row), a human task's notice and escalation (kept in the inbox and
    shown on the dashboards) and an ending's reason (its audit row and its notice): each held once
    or twice beside the body, not copied at every step on the way to its rows."""
    auth = start(engine)
    new_role(engine, auth)
    task = api(engine, auth, "POST", f"{AUTOOPS}/tasks", json={"name": "n"})["data"]["task_id"]
    node = api(engine, auth, "POST", f"{AUTOOPS}/human-tasks", json={"title": "t"})["data"]["id"]
    cases = [
        ("PUT", "/optimization/settings", {}, "regular.prompt", "配置已保存",
         "SELECT length(value) FROM local_settings WHERE key = 'agent_optimization'"),
        ("PUT", "/optimization/settings", {}, "excluded_agents[]", "配置已保存",
         "SELECT length(value) FROM local_settings WHERE key = 'agent_optimization'"),
        ("POST", f"{AUTOOPS}/stop", {}, "reason", "success",
         "SELECT length(detail::text) FROM change_logs WHERE action = 'stop'"),
        ("POST", f"{AUTOOPS}/killswitch", {"scope": "all"}, "reason", "success",
         "SELECT length(detail::text) FROM change_logs WHERE action = 'killswitch'"),
        ("POST", f"{AUTOOPS}/roles", {"name": "writer"}, "role_description", "success",
         "SELECT length(a.role_description), length(v.prompt) FROM agents a"
         " JOIN role_versions v ON v.role_id = a.agent_id WHERE a.name = 'writer'"),
        ("PUT", f"{AUTOOPS}/roles/r1/config", {}, "note", "success",
         "SELECT max(length(note)) FROM role_versions WHERE role_id = 'r1'"),
        ("POST", f"{AUTOOPS}/roles/r1/experiences", {}, "content", "success",
         "SELECT length(content) FROM role_experiences WHERE role_id = 'r1'"),
        ("POST", f"{AUTOOPS}/roles/r1/select-version", {"version": 1}, "reason", "success",
         "SELECT length(detail::text) FROM change_logs WHERE action = 'select_version'"),
        ("POST", f"{AUTOOPS}/tasks/{task}/resume", {"decision": "force"}, "context_note", "success",
         "SELECT length(detail->>'context_note'), length(reason) FROM change_logs"
         " WHERE action = 'manual_resume_force'"),
        ("POST", f"{AUTOOPS}/human-tasks/{node}/notify", {}, "message", "success",
         "SELECT max(length(content)) FROM notifications"),
        ("POST", f"{AUTOOPS}/human-tasks/{node}/escalate", {"to_role": "r"}, "note", "success",
         "SELECT length(content) FROM notifications WHERE content LIKE '【升级通知】%'"),
        # Last, as the project ends.
        ("POST", f"{AUTOOPS}/terminate", {}, "reason", "success",
         "SELECT length(c.reason), length(n.content) FROM change_logs c, notifications n"
         " WHERE c.action = 'terminate' AND n.title = '项目已终止'"),
    ]
    rises = {}
    for method, path, fields, member, message, stored in cases:
        # A notice is stored within a few seconds or not at all, so the texts that become notices
        # are a third as long, which a slow build still writes in time.
        text = NOTICE if path.endswith(("/notify", "/escalate", "/terminate")) else LONG
        body = text_body(fields, member, text)
        answer, rise = post_measured(engine, path, body, method=method, auth=auth)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, message), (
            path, answer.text[:200])
        if rise >= bound(body):
            rises[(path, member)] = rise // MB
        if path.endswith("settings"):
            data = reply["data"]
            kept = data["regular"]["prompt"] if "prompt" in member else data["excluded_agents"][0]
            assert kept == LONG
        (lengths,) = engine.database.query(stored)
        assert min(lengths) >= len(text), (path, lengths)
    assert rises == {}, "past the bound, in MB"


# A long text inside a list or a map of the body, which its row keeps as JSON: method, path, fields
# (MARK where the text goes), the answer's message, the length of the text as kept, and how many
# times over the repaired text of broken bytes is held at most: once is the bound of the body.
MARK = "@@text@@"
KEPT_AS_JSON = [
    # Not kept: the prompt of a model's call, rendered around it where it lies. First, before the
    # project keeps the long texts below.
    ("POST", f"{AUTOOPS}/tasks/TASK/modify/chat", {"user_message": "hi", "warnings": [MARK]}, None,
     None, 1),
    ("POST", f"{AUTOOPS}/permission-leases", {"agent_id": "a", "action": "x", "scope": {"k": MARK}},
     "success", "SELECT length(scope ->> 'k') FROM permission_leases ORDER BY id DESC LIMIT 1", 1),
    ("POST", f"{AUTOOPS}/objectives", {"title": "t", "kr": [{"title": MARK}]}, "success",
     "SELECT length(kr -> 0 ->> 'title') FROM objectives ORDER BY id DESC LIMIT 1", 1),
    # A role's new version, its lists answered as the text that it keeps.
    ("PUT", f"{AUTOOPS}/roles/r1/config", {"enabled_skills": [MARK]}, "success",
     "SELECT length(enabled_skills ->> 0) FROM role_versions ORDER BY id DESC LIMIT 1", 1),
    ("PUT", f"{AUTOOPS}/roles/r1/config", {"cli_args": {"k": MARK}}, "success",
     "SELECT length(cli_args ->> 'k') FROM role_versions ORDER BY id DESC LIMIT 1", 1),
    ("PUT", f"{AUTOOPS}/roles/r1/config", {"kb_ids": [MARK]}, "success",
     "SELECT length(kb_ids ->> 0) FROM role_versions ORDER BY id DESC LIMIT 1", 1),
    # A task's approvers are answered in a value of their own beside the node. A title of each
    # shape, so that the second is not taken for the first, still open.
    ("POST", f"{AUTOOPS}/human-tasks", {"title": "SHAPE", "raci": {"R": [MARK]}}, "success",
     "SELECT length(raci -> 'R' ->> 0) FROM human_task_nodes ORDER BY id DESC LIMIT 1", 1),
    # A task's notice channels, kept, and sent its notice by as much of their names as is read.
    ("POST", f"{AUTOOPS}/human-tasks", {"title": "n-SHAPE", "notify_channels": [MARK]}, "success",
     "SELECT length(notify_channels ->> 0) FROM human_task_nodes ORDER BY id DESC LIMIT 1", 1),
    # Texts kept as they are, for comparison: a task's moved into its row and back.
    ("POST", f"{AUTOOPS}/tasks/TASK/modify/confirm", {"final_prompt": MARK}, "success",
     "SELECT length(prompt_override) FROM auto_ops_tasks WHERE name = 'modified'", 1),
    ("POST", f"{AUTOOPS}/tasks", {"name": "d-SHAPE", "desc": MARK}, "success",
     "SELECT length(\"desc\") FROM auto_ops_tasks ORDER BY id DESC LIMIT 1", 1),
    ("POST", f"{AUTOOPS}/tasks", {"name": "p-SHAPE", "prompt_override": MARK}, "success",
     "SELECT length(prompt_override) FROM auto_ops_tasks ORDER BY id DESC LIMIT 1", 1),
    # A budget category named by a long key, which the project's settings keep as their JSON.
    ("PUT", f"{AUTOOPS}/config", {"budget_categories": {MARK: 1}}, "success",
     "SELECT length(k) FROM project_config, jsonb_object_keys(budget_categories) k"
     " WHERE project_id = '7'", 1),
    # A new task's knowledge bases, their list written into the text kept as the body is read, and
    # answered from it.
    ("POST", f"{AUTOOPS}/tasks", {"name": "k-SHAPE", "kb_ids": [MARK]}, "success",
     "SELECT length(kb_ids ->> 0) FROM auto_ops_tasks ORDER BY id DESC LIMIT 1", 1),
]


@pytest.mark.timeout(900)  # some fifteen bodies of 26 or 78 MB, one after another
def test_a_long_text_in_a_list_or_map_is_kept_as_json_within_a_bound(engine):
    """A lease's scope, a key result, a role version's lists, a human task's approvers and a
    budget category's name are moved into the JSON text that their row keeps, not copied into a
    value first and encoded from it, and a version is answered from the texts that it keeps;
    a modification chat's prompt is rendered around its warning where the warning lies. Where the
    table says once, the text is held once beside the body, its JSON written where it lies: within
    the bound of the body; a human task's notice is sent by as much of its channels' names as is
    read. Elsewhere it is held that many times over at most, which for broken bytes, read three
    times their size, is past the bound of the body."""
    model = stand_ins.Model()
    engine.settings["llm"] = model.settings()
    try:
        auth = start(engine)
        new_role(engine, auth)
        task = api(engine, auth, "POST", f"{AUTOOPS}/tasks",
                   json={"name": "modified"})["data"]["task_id"]
        rises = {}
        for method, path, fields, message, stored, held in KEPT_AS_JSON:
            path = path.replace("TASK", task)
            # As bound() does, a sanitized build is given a quarter more.
            repaired = (bound(BROKEN) if held == 1 else
                        (held * len(LONG) + 40 * MB) * bound(BROKEN) // (5 * len(BROKEN)))
            for shape, text, most in (("a", LONG.encode(), bound(LONG)),
                                      ("ff", BROKEN, repaired)):
                body = json.dumps(fields).replace("SHAPE", shape).encode().replace(
                    MARK.encode(), text)
                answer, rise = post_measured(engine, path, body, method=method, auth=auth)
                if stored is None:  # a stream of events that ends as the model answered
                    assert answer.status_code == 200 and "event: done" in answer.text, (
                        path, answer.text[:200])
                else:
                    reply = answer.json()
                    assert (answer.status_code, reply["code"], reply["message"]) == (
                        200, 0, message), (path, answer.text[:200])
                    assert engine.database.query(stored) == [(len(text),)], (path, fields, shape)
                    if path.endswith("/tasks") and "kb_ids" in fields:  # answered as kept
                        assert [len(kb) for kb in reply["data"]["kb_ids"]] == [len(text)], shape
                if rise >= most:
                    rises[(path, json.dumps(fields)[:40], shape)] = rise // MB
    finally:
        model.shutdown()
    assert rises == {}, "past the bound, in MB"


def test_several_long_warnings_are_joined_into_the_prompt_within_a_bound(engine):
    """A modification chat joins several warnings into its prompt, each moved in as it is joined
    and let go of, and a long one that has the room is joined into where it lies, so that the
    warnings are not held twice over as the prompt is made: a long one among short ones, or a
    long text cut in parts, of letters or of broken bytes, within the bound of their body."""
    model = stand_ins.Model()
    engine.settings["llm"] = model.settings()
    try:
        auth = start(engine)
        task = api(engine, auth, "POST", f"{AUTOOPS}/tasks",
                   json={"name": "modified"})["data"]["task_id"]
        path = f"{AUTOOPS}/tasks/{task}/modify/chat"
        rises = {}
        for shape, text in (("a", LONG.encode()), ("ff", BROKEN)):
            half = len(text) // 2
            for name, items in (("long and short", [b" x", text, b"", b"y "]),
                                ("halves", [text[:half], text[half:]])):
                body = b'{"user_message": "hi", "warnings": ["' + b'", "'.join(items) + b'"]}'
                answer, rise = post_measured(engine, path, body, auth=auth)
                # A stream of events that ends as the model answered.
                assert answer.status_code == 200 and "event: done" in answer.text, (
                    name, shape, answer.text[:200])
                if rise >= bound(body):
                    rises[(name, shape)] = rise // MB
    finally:
        model.shutdown()
    assert rises == {}, "past the bound, in MB"


SIX = 6
TEXT = 8 * MB


def test_a_page_of_rows_with_long_texts_is_listed_within_a_bound(engine):
    auth = start(engine)
    for n in range(SIX):
        engine.database.query(
            "INSERT INTO auto_ops_tasks (project_id, task_id, name, \"desc\", done_when,"
            " prompt_override, reason, created_at, updated_at) VALUES ('7', %s, %s, repeat('d', %s),"
            " repeat('w', %s), repeat('p', %s), repeat('r', %s), now() + %s * interval '1 second',"
            " now())", f"t{n}", f"task {n}", TEXT, TEXT, TEXT, TEXT, n)
        engine.database.query(
            "INSERT INTO test_run_records (test_id, project_id, task_id, change_desc, goal,"
            " result_tail, error_msg, created_at) VALUES (%s, '7', 't0', repeat('c', %s),"
            " repeat('g', %s), repeat('t', %s), repeat('e', %s), now() + %s * interval '1 second')",
            f"run{n}", TEXT, TEXT, TEXT, TEXT, n)
        engine.database.query(
            "INSERT INTO auto_ops_rounds (project_id, round_no, mode, task_id, status, reason,"
            " created_at, start_time) VALUES ('7', %s, 'task', 't0', 'done', repeat('r', %s),"
            " now(), now())", n + 1, 6 * TEXT)
        engine.database.query(
            "INSERT INTO agents (agent_id, project_id, name, role, type, owner_id,"
            " role_description, responsibility_boundary, human_red_line, created_at, updated_at)"
            " VALUES (%s, '7', %s, 'r', 'worker', 'u', repeat('d', %s), repeat('b', %s),"
            " repeat('h', %s), now(), now())", f"role{n}", f"role {n}", TEXT, 2 * TEXT, 2 * TEXT)

    def listed(path):
        before = resident(engine.process)
        with Sampler(engine.process) as memory:
            answer = requests.get(f"{engine.url}/api/v1{AUTOOPS}{path}", auth=auth, timeout=600)
        assert answer.status_code == 200, answer.text[:200]
        reply = answer.json()
        assert (reply["code"], reply["message"]) == (0, "success"), path
        return reply["data"], (memory.highest - before) // MB

    rises = {}
    tasks, rises["tasks"] = listed("/tasks")
    assert [task["task_id"] for task in tasks["list"]] == [f"t{n}" for n in reversed(range(SIX))]
    assert {task["desc"] for task in tasks["list"]} == {"d" * TEXT}
    assert (tasks["total"], tasks["page"]) == (SIX, 1)

    runs, rises["test-runs"] = listed("/test-runs")
    assert [run["test_id"] for run in runs["list"]] == [f"run{n}" for n in reversed(range(SIX))]
    assert {(run["goal"], run["error_msg"]) for run in runs["list"]} == {("g" * TEXT, "e" * TEXT)}

    rounds, rises["rounds"] = listed("/rounds")
    assert [r["round_no"] for r in rounds["list"]] == list(reversed(range(1, SIX + 1)))
    assert all("reason" not in r for r in rounds["list"])

    roles, rises["roles"] = listed("/roles")
    assert [(role["role_id"], role["name"]) for role in roles["list"]] == [
        (f"role{n}", f"role {n}") for n in range(SIX)]
    assert {name: rise for name, rise in rises.items() if rise >= 400} == {}, rises
