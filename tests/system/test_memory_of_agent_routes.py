"""A long text sent to a route of the agents' runtime or organisation, and a list of connectors with
long texts, each cost the engine a bound."""

import json
import threading
import time
import urllib.parse

import pytest
import requests

import stand_ins
from raw_handshake import handshake
from test_large_documents import MB, Sampler, resident, start
from test_memory_of_model_calls import model_stand_in
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory

LONG = "@long@"
PLAN = {"phase": "build", "sub_tasks": [
    {"title": "写接口", "description": "d", "task_type": "build", "priority": 3}]}


def body_with(fields, member, shape):
    """`fields` as JSON, `member` holding 78 MB of "a" or 26 MB of bytes that are no UTF-8; a
    member named with "[]" holds a list of that one text."""
    name = member.removesuffix("[]")
    text = json.dumps(fields | {name: [LONG] if name != member else LONG}).encode()
    long = b"a" * (78 * MB) if shape == "a" else b"\xff" * (26 * MB)
    return text.replace(json.dumps(LONG).encode(), b'"' + long + b'"')


@pytest.mark.timeout(600)  # some thirty bodies of 26 or 78 MB, one after another
def test_a_long_text_to_an_agent_route_is_refused_looked_up_or_kept_within_a_bound(engine,
                                                                                    monkeypatch):
    asked = []
    answer_of = stand_ins.answer

    def answer(body):
        text = body["messages"][-1]["content"]
        if "宏观目标" not in text:
            return answer_of(body)
        asked.append(len(text))
        return json.dumps(PLAN, ensure_ascii=False)

    monkeypatch.setattr(stand_ins, "answer", answer)
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        auth = start(engine)

        def call(method, path, body):
            return requests.request(method, f"{engine.url}/api/v1{path}", json=body, auth=auth,
                                    timeout=60).json()["data"]

        agent = call("POST", "/agent-org/agents", {"project_id": "7", "name": "甲", "role": "dev",
                                                    "type": "worker", "owner_id": "system"})["agent_id"]
        config = call("POST", "/agent-configs", {"agent_id": agent,
                                                 "run_mode": "foreground"})["config_id"]
        task = call("POST", "/agent/tasks", {"title": "t"})["task_id"]
        counted = ("SELECT (SELECT count(*) FROM agent_runs), (SELECT count(*) FROM agents),"
                   " (SELECT count(*) FROM agent_configs), (SELECT count(*) FROM task_queue),"
                   " (SELECT count(*) FROM agent_performance), (SELECT count(*) FROM skills),"
                   " (SELECT count(*) FROM agent_connectors),"
                   " (SELECT agent_role FROM task_queue WHERE task_id = %s)")
        kept = engine.database.query(counted, task)[0]

        too_long = "「{}」长度不能超过 {} 个字符".format
        held = {"title": "kb", "status": "waiting_approval"}
        run = {"agent_id": agent, "task_goal": "巡检"}
        # method, path, fields, the long member, its shape, status, code, message, what is added
        cases = [
            ("POST", "/agent-runs", run, "config_id", "a", 200, 0, "success", 0),
            ("POST", "/agent-runs", run, "agent_id", "ff", 400, 1001, too_long("agent_id", 64), None),
            ("POST", "/agent-org/agents", {"project_id": "7", "name": "乙", "role": "dev",
                                           "owner_id": "system"}, "type", "ff", 400, 1001,
             too_long("type", 16), None),
            ("POST", "/agent-org/performance", {"task_id": "t1"}, "agent_id", "ff", 404, 4000,
             "资源不存在", None),
            ("POST", "/agent-org/performance", {"agent_id": agent}, "task_id", "ff", 400, 1001,
             too_long("task_id", 64), None),
            ("POST", "/agent-org/assign", {"task_type": "dev"}, "manager_id", "ff", 404, 4000,
             "资源不存在", None),
            ("POST", f"/agent-org/agents/{agent}/connectors", {"scope": "read"}, "connector_id",
             "a", 404, 4000, "资源不存在", None),
            ("POST", "/agent-org/skills", {"name": "s", "definition": {}}, "skill_id", "a", 400,
             1001, too_long("skill_id", 64), None),
            ("POST", "/agent-configs", {"run_mode": "foreground"}, "agent_id", "a", 400, 1001,
             too_long("agent_id", 64), None),
            ("POST", "/agent-configs", {"agent_id": agent}, "tools", "a", 400, 1001,
             "「tools」不是合法 JSON", None),
            ("PUT", f"/agent-configs/{config}", {}, "system_prompt", "ff", 200, 0, "配置已更新",
             None),
            ("PUT", f"/agent-configs/{config}", {}, "system_prompt", "a", 200, 0, "配置已更新",
             None),
            # Answered with both long texts: the one sent as it was kept, the other from the row.
            ("PUT", f"/agent-configs/{config}", {}, "xml_content", "a", 200, 0, "配置已更新", None),
            ("PUT", "/agent-org/roles/r1?category=general", {}, "role_name", "ff", 400, 1001,
             too_long("role_name", 128), None),
            ("POST", "/agent/tasks", {}, "title", "ff", 400, 1001, too_long("title", 255), None),
            # Its knowledge bases given as a list, kept as the text of the list. Held for approval,
            # so that no run of it reads the list meanwhile.
            ("POST", "/agent/tasks", held, "kb_ids[]", "a", 200, 0, "success", 3),
            ("POST", "/agent/tasks", held, "kb_ids[]", "ff", 200, 0, "success", 3),
            ("PUT", f"/agent/tasks/{task}", {}, "agent_role", "ff", 400, 1001,
             too_long("agent_role", 64), None),
            ("PUT", f"/agent/tasks/{task}", {}, "description", "a", 200, 0, "任务已修改", None),
            ("PUT", f"/agent/tasks/{task}", {}, "description", "ff", 200, 0, "任务已修改", None),
            ("PUT", f"/agent/tasks/{task}", {}, "priority", "a", 400, 1002,
             "「优先级」填写的内容类型不对，应为整数", None),
            ("PUT", f"/agent/tasks/{task}", {}, "input_data", "a", 400, 1001,
             "「input_data」不是合法 JSON", None),
            ("POST", f"/agent/tasks/{task}/inject", {}, "info", "a", 200, 0, "信息已注入", None),
            ("POST", "/agent/decompose", {}, "goal", "a", 200, 0, "success", 3),
        ]
        answered, rises = [], {}
        for method, path, fields, member, shape, status, code, message, added in cases:
            body = body_with(fields, member, shape)
            reply, rise = post_measured(engine, path, body, method=method, auth=auth)
            answered.append((path, member, reply.status_code, reply.json()["code"],
                             reply.json()["message"]))
            assert answered[-1] == (path, member, status, code, message), reply.text[:300]
            if rise >= bound(body):
                rises[f"{method} {path} {member}"] = rise / MB
            now = engine.database.query(counted, task)[0]
            if added is None:
                assert now == kept, (path, member, now)
            else:  # a run, or the task that the plan holds
                grown = list(kept)
                grown[added] += 1
                assert now == tuple(grown), (path, member, now)
                kept = now
            if path == "/agent-runs" and code == 0:  # the agent's own configuration, by its id
                assert reply.json()["data"]["agent_name"] == "甲", reply.text[:300]
            if path == f"/agent/tasks/{task}" and member != "agent_role":
                # The new description kept, and a change refused after it kept nothing.
                assert engine.database.query(
                    "SELECT priority, octet_length(description), input_data::text FROM task_queue"
                    " WHERE task_id = %s", task) == [(5, 78 * MB, "{}")]
            if member == "kb_ids[]":  # kept and answered as the text of the list
                kept_list = (78 * MB + 4,)
                assert engine.database.query(
                    "SELECT octet_length(kb_ids::text), jsonb_array_length(kb_ids) FROM task_queue"
                    " WHERE task_id = %s", reply.json()["data"]["task_id"]) == [kept_list + (1,)]
                assert len(reply.json()["data"]["kb_ids"].encode()) == kept_list[0]
                engine.database.query("UPDATE task_queue SET kb_ids = '[]' WHERE task_id = %s",
                                      reply.json()["data"]["task_id"])
            if path.endswith("/inject"):  # the text, beside nothing else
                assert engine.database.query(
                    "SELECT length(value) FROM task_queue, jsonb_each_text(injected_data)"
                    " WHERE task_id = %s", task) == [(78 * MB,)]
            if path.startswith("/agent-configs/"):  # the new text, kept and answered
                assert len(reply.json()["data"][member].encode()) == 78 * MB
                assert len(reply.json()["data"]["system_prompt"].encode()) == 78 * MB
                assert engine.database.query(
                    f"SELECT octet_length({member}) FROM agent_configs WHERE config_id = %s",
                    config) == [(78 * MB,)]
        changed = "任务已被修改: map[description:]"
        assert engine.database.query(
            "SELECT octet_length(message) FROM agent_task_logs WHERE task_id = %s"
            " AND message LIKE %s ORDER BY id", task, "任务已被修改%") == [
                (len(changed.encode()) + 78 * MB,)] * 2
        assert asked == [78 * MB + len("项目背景：\n\n\n宏观目标：\n\n\n请拆解为可执行子任务。")]
        assert engine.database.query(
            "SELECT title, project_id FROM task_queue WHERE title = '写接口'") == [("写接口", "7")]
        assert rises == {}, "past the bound, in MB"
    finally:
        model.shutdown()


def test_a_list_of_connectors_with_long_texts_costs_a_bound(engine):
    """Six connectors of 8 MB texts: each is read and sent alone, without its settings, which are
    never shown."""
    auth = start(engine)
    for n in range(6):
        engine.database.query(
            "INSERT INTO connectors (connector_id, version, name, type, protocol, description,"
            " tool_definitions, config, permission, data_scope, review_policy, status, last_error,"
            " created_at, updated_at) VALUES (%s, 1, %s, 'api', 'mcp', repeat('d', %s), '[]',"
            " jsonb_build_object('key', repeat('k', %s)), 'read', repeat('s', %s),"
            " repeat('r', %s), 'active', repeat('e', %s), now(), now())",
            f"c{n}", f"c{n}", *[8 * MB] * 5)
    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        answer = requests.get(f"{engine.url}/api/v1/agent-org/connectors", auth=auth, timeout=600)
    assert answer.status_code == 200, answer.text[:300]
    listed = answer.json()["data"]
    assert sorted(connector["connector_id"] for connector in listed) == [f"c{n}" for n in range(6)]
    for connector in listed:
        assert "config" not in connector
        assert [len(connector[key]) for key in
                ("description", "data_scope", "review_policy", "last_error")] == [8 * MB] * 4
    assert memory.highest - before < 400 * MB, (memory.highest - before) / MB


def loosened(limit):
    """`limit`, loosened for a sanitized build as `bound` loosens its own."""
    return bound(range(limit // 5))


@pytest.mark.timeout(600)  # some 700 MB of texts written and read back
def test_a_role_of_long_texts_is_rolled_back_and_saved_within_a_bound(engine):
    """A version of a role holding long texts is rolled back: its texts come from the database one
    at a time and are copied into the template there, and the answer goes out as it stands."""
    auth = start(engine)
    # A text that the engine reads from the database is held three times over on its way: in the
    # client's buffer, in its result and in the row.
    read = 3 * 78 * MB * 9 // 8
    repeated = {"a": f"repeat('a', {78 * MB})", "ff": f"repeat(U&'\\FFFD', {26 * MB})"}
    # key, category, the long texts of the version, the most it may cost
    cases = [
        ("r1", "general", {"role_description": "a", "human_red_line": "a"}, 400 * MB),
        ("r1", "general", {"responsibility_boundary": "ff"}, read),
        ("manager", "software", {"role_description": "a"}, read),  # the library keeps it too
        ("manager", "software", {"role_description": "a", "human_red_line": "a"}, 400 * MB),
    ]
    for version, (key, category, texts, most) in enumerate(cases, 1):
        engine.database.query(
            "INSERT INTO role_template_versions (category, role_key, version, role_name,"
            " role_description, responsibility_boundary, human_red_line, skills, connectors,"
            " created_at) VALUES (%s, %s, %s, '甲', {role_description}, {responsibility_boundary},"
            " {human_red_line}, '[\"s\"]', '[]', now())".format(**{
                column: repeated[texts[column]] if column in texts else "'短'"
                for column in ("role_description", "responsibility_boundary", "human_red_line")}),
            category, key, version)
        path = f"/agent-org/roles/{key}/rollback?category={category}"
        reply, rise = post_measured(engine, path, json.dumps({"version": version}).encode(),
                                    auth=auth)
        assert (reply.status_code, reply.json()["code"], reply.json()["message"]) == (
            200, 0, "已回滚到指定版本"), reply.text[:300]
        lengths = {column: 78 * MB if column in texts else len("短".encode())
                   for column in ("role_description", "responsibility_boundary", "human_red_line")}
        data = reply.json()["data"]
        assert {column: len(data[column].encode()) for column in lengths} == lengths
        assert (data["role_key"], data["role_name"], data["skills"], data["connectors"]) == (
            key, "甲", ["s"], [])
        assert engine.database.query(
            "SELECT octet_length(role_description), octet_length(responsibility_boundary),"
            " octet_length(human_red_line), role_name, skills::text FROM role_template_records"
            " WHERE role_key = %s AND category = %s", key, category) == [
                (*lengths.values(), "甲", '["s"]')]
        assert rise < loosened(most), (key, texts, rise / MB)

    # The template as the last rollback of r1 left it: one text of broken bytes, repaired.
    reply, rise = post_measured(engine, "/agent-org/roles/r1/versions?category=general", b"",
                                auth=auth)
    assert (reply.status_code, reply.json()["code"], reply.json()["message"]) == (
        200, 0, "版本已保存"), reply.text[:300]
    saved = reply.json()["data"]
    assert (saved["version"], len(saved["responsibility_boundary"].encode())) == (3, 78 * MB)
    assert engine.database.query(
        "SELECT octet_length(responsibility_boundary) FROM role_template_versions"
        " WHERE role_key = 'r1' AND version = 3") == [(78 * MB,)]
    assert rise < loosened(read), rise / MB


@pytest.mark.timeout(600)
def test_a_task_of_a_long_description_is_written_and_dispatched_within_a_bound(engine, monkeypatch):
    """The dispatcher claims a task just after its long description was written, and runs it on
    the model: the description is read once for the run and sent on as it is."""
    asked = []

    def watch(body):
        asked.append(len(body["messages"][-1]["content"]))

    with model_stand_in(engine, monkeypatch, watch):
        auth = start(engine)
        rises = {}
        for shape in ("a", "ff"):
            body = body_with({"title": f"t-{shape}", "task_type": "research"}, "description", shape)
            # Broken bytes are kept repaired, three times as long, and held once more as the row
            # is written and as it is read for the run.
            most = bound(body) if shape == "a" else loosened(3 * 78 * MB + 40 * MB)
            before = resident(engine.process)
            with Sampler(engine.process) as memory:
                answer = requests.post(f"{engine.url}/api/v1/agent/tasks", data=body, auth=auth,
                                       headers={"Content-Type": "application/json"}, timeout=600)
                task = answer.json()["data"]["task_id"]
                deadline = time.monotonic() + 60
                while (status := engine.database.query(
                        "SELECT status FROM task_queue WHERE task_id = %s", task)[0][0]) in (
                            "pending", "running") and time.monotonic() < deadline:
                    time.sleep(0.1)
            assert status == "completed", (shape, status)
            if memory.highest - before >= most:
                rises[shape] = (memory.highest - before) // MB
        assert asked[-2:] == [78 * MB, 26 * MB], asked
        assert rises == {}, "past the bound, in MB"


class Dashboard:
    """A dashboard socket that reads every frame as it comes, keeping of each the type, its length,
    its head and tail and how many U+FFFD it holds, rather than the frame. Given a `rate`, it reads
    about so many bytes a second."""

    def __init__(self, engine, rate=None):
        status, _, self.peer = handshake(urllib.parse.urlsplit(engine.url).port, "/ws")
        assert status == 101
        self.rate = rate
        self.frames, self._arrived = [], threading.Condition()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _read(self, count):
        data = bytearray()
        while len(data) < count:
            piece = self.peer.recv(min(count - len(data), 64 << 10 if self.rate else 1 << 20))
            if not piece:
                raise EOFError
            data += piece
            if self.rate:
                time.sleep(len(piece) / self.rate)
        return data

    def is_open(self):
        """Whether the engine has not closed the socket."""
        return self._thread.is_alive()

    def _run(self):
        message = bytearray()
        try:
            while True:
                head = self._read(2)
                size = head[1] & 0x7F
                if size >= 126:
                    size = int.from_bytes(self._read(2 if size == 126 else 8), "big")
                payload = self._read(size)
                if head[0] & 0x0F >= 8:  # a ping or a close: nothing to see
                    continue
                message += payload
                if head[0] & 0x80:
                    kept = (bytes(message[:200]), len(message), bytes(message[-120:]),
                            message.count("\uFFFD".encode()))
                    message = bytearray()
                    with self._arrived:
                        self.frames.append(kept)
                        self._arrived.notify_all()
        except (EOFError, OSError):
            return

    def await_frames(self, count, timeout=120):
        with self._arrived:
            assert self._arrived.wait_for(lambda: len(self.frames) >= count, timeout), self.frames
            return self.frames[count - 1]

    def close(self):
        self.peer.close()


def held_task(engine, auth):
    """A task held for approval, which no run reads meanwhile."""
    return requests.post(f"{engine.url}/api/v1/agent/tasks",
                         json={"title": "t", "status": "waiting_approval"}, auth=auth,
                         timeout=60).json()["data"]["task_id"]


@pytest.mark.timeout(600)
def test_a_long_description_changed_while_a_dashboard_watches_costs_a_bound(engine):
    """The dashboard is sent the change's line, joined and framed where the long text lies."""
    auth = start(engine)
    task = held_task(engine, auth)
    dashboard = Dashboard(engine)
    try:
        rises, seen = {}, 0
        for shape in ("a", "ff"):
            body = body_with({}, "description", shape)
            before = resident(engine.process)
            with Sampler(engine.process) as memory:
                answer = requests.put(f"{engine.url}/api/v1/agent/tasks/{task}", data=body,
                                      auth=auth, headers={"Content-Type": "application/json"},
                                      timeout=600)
                assert answer.json()["message"] == "任务已修改", answer.text[:300]
                while True:  # to the frame of the line, which is sent after the answer
                    seen += 1
                    head, size, tail, replaced = dashboard.await_frames(seen)
                    if head.startswith(b'{"type":"task_log"'):
                        break
            line = "任务已被修改: map[description:".encode()
            assert head.startswith(b'{"type":"task_log","data":{"task_id":"%s","message":"%s'
                                   % (task.encode(), line)), head
            assert tail.endswith(b'"source":"agent-engine"}') and b']","log_level":"info"' in tail
            assert replaced == (0 if shape == "a" else 26 * MB), shape
            assert size == len(head.partition(line)[0]) + len(line) + 78 * MB + len(
                tail.partition(b"]")[2]) + 1, (shape, size)
            if memory.highest - before >= bound(body):
                rises[shape] = (memory.highest - before) // MB
        assert rises == {}, "past the bound, in MB"
    finally:
        dashboard.close()


@pytest.mark.timeout(300)
def test_a_long_line_sent_to_a_dashboard_that_reads_nothing_costs_a_bound_until_it_is_dropped(
        engine):
    """The socket's writes stall, and once they time out the socket is dropped with its line
    unwritten, which is let go of rather than copied."""
    auth = start(engine)
    task = held_task(engine, auth)
    status, _, peer = handshake(urllib.parse.urlsplit(engine.url).port, "/ws")
    assert status == 101
    try:
        body = body_with({}, "description", "ff")
        before = resident(engine.process)
        with Sampler(engine.process) as memory:
            answer = requests.put(f"{engine.url}/api/v1/agent/tasks/{task}", data=body, auth=auth,
                                  headers={"Content-Type": "application/json"}, timeout=600)
            assert answer.json()["message"] == "任务已修改", answer.text[:300]
            # Held for the socket, once, until it is dropped.
            deadline = time.monotonic() + 60
            while resident(engine.process) - before > 20 * MB and time.monotonic() < deadline:
                time.sleep(0.1)
            assert resident(engine.process) - before <= 20 * MB
        assert memory.highest - before < bound(body), (memory.highest - before) / MB
    finally:
        peer.close()
