"""A text of a body that is longer than the column it goes to, or than any id it is looked up by, is
refused where it arrives; a text that a route keeps is moved on, not copied; a list reads only what
it answers. Each costs the engine a bound."""

import json

import pytest

from test_large_documents import MB, api, ok, start
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory

MARK = "@@text@@"
# No model is set up: a visitor's question is read, and then fails to be asked.
VISITOR = "问答启动失败: share chat llm stream: no available provider for task type \"complex_reasoning\""


def with_text(fields, kind):
    """The JSON of `fields`, with 78 MB of 'a' in the place of MARK, or 26 MB of the byte 0xFF, which
    is read as 78 MB of U+FFFD."""
    text = json.dumps(fields).encode()
    long = b"a" * (78 * MB) if kind == "a" else b"\xff" * (26 * MB)
    return text.replace(MARK.encode(), long)


def count(engine, table):
    return engine.database.query(f"SELECT count(*) FROM {table}")[0][0]


@pytest.mark.timeout(600)  # about forty bodies of 26 or 78 MB, one after another
def test_a_long_text_is_refused_or_kept_within_a_bound(engine):
    auth = start(engine)

    def made(path, fields, key):
        answer = api(engine, auth, "POST", path, json=fields)
        ok(answer)
        return answer["data"][key]

    share = made("/shares", {"name": "s"}, "share_id")
    token = made("/shares", {"name": "v"}, "token")
    chat = made("/chat/conversations", {"title": "t"}, "id")
    meeting = made("/projects/7/meetings/import-text", {"title": "m", "content": "纪要"}, "meeting_id")
    task = made("/flow/offline-tasks", {"title": "t"}, "task_id")
    talk = made("/flow/offline-tasks", {"title": "talk"}, "task_id")
    unknown = {"id": "c", "type": "function", "function": {"name": MARK, "arguments": "{}"}}
    hire = {"project_id": "7", "name": "安", "role": "writer", "type": "manager", "owner_id": "u1"}
    agent = made("/agent-org/agents", hire, "agent_id")
    long_sql = "SQL 解析失败，已拒绝执行: 语句超过 16384 字节"
    engine.database.query(
        "INSERT INTO connectors (connector_id, version, name, type, protocol, status, created_at,"
        " updated_at) VALUES ('git', 1, 'g', 'chat', 'mcp', 'active', now(), now())")
    # method, path, fields, kind of text, answer, table whose rows it must leave as they were
    cases = [
        ("POST", "/shares", {"name": "n", "kb_ids": [MARK]}, "a",
         (403, 3000, "无权限访问"), "share_configs"),
        ("PUT", f"/shares/{share}", {"kb_ids": [MARK]}, "ff", (403, 3000, "无权限访问"), None),
        ("POST", "/shares", {"name": MARK}, "ff", (400, 1001, "「name」长度不能超过 255 个字符"),
         "share_configs"),
        ("POST", "/chat/conversations", {"title": MARK}, "ff",
         (400, 1001, "「title」长度不能超过 200 个字符"), "conversations"),
        ("POST", "/chat/conversations", {"scope": MARK}, "ff",
         (400, 1001, "「scope」长度不能超过 32 个字符"), "conversations"),
        ("PUT", f"/chat/conversations/{chat}", {"status": MARK}, "ff",
         (400, 1001, "「status」长度不能超过 32 个字符"), None),
        ("POST", "/guided/chat/stream", {"session_id": MARK, "user_message": "hi"}, "a",
         (400, 1001, "「session_id」长度不能超过 64 个字符"), "interaction_logs"),
        ("POST", "/guided/sessions", {"company_id": MARK, "stage": "research"}, "ff",
         (400, 1001, "「company_id」长度不能超过 64 个字符"), "guided_sessions"),
        ("POST", "/guided/sessions/import", {"company_id": MARK}, "a",
         (400, 1001, "「company_id」长度不能超过 64 个字符"), "guided_sessions"),
        ("POST", "/kb/bases", {"name": "n", "kb_type": "project", "company_id": MARK}, "ff",
         (400, 1001, "「company_id」长度不能超过 64 个字符"), "knowledge_bases"),
        ("POST", "/flow/offline-tasks", {"title": "t", "priority": MARK}, "ff",
         (400, 1001, "「priority」长度不能超过 32 个字符"), "offline_tasks"),
        ("POST", "/flow/offline-tasks", {"title": MARK}, "ff",
         (400, 1001, "「title」长度不能超过 255 个字符"), "offline_tasks"),
        ("POST", "/flow/approvals/none/approve", {"comment": MARK}, "a",
         (404, 4000, "审批请求不存在或已处理"), None),
        ("POST", "/flow/instances", {"flow_id": MARK}, "a",
         (404, 4000, "flow definition not found"), "flow_instances"),
        ("POST", "/projects/7/meetings/import-text", {"content": "c", "kb_id": MARK}, "ff",
         (400, 1001, "「kb_id」长度不能超过 64 个字符"), "meetings"),
        ("PUT", f"/projects/7/meetings/{meeting}", {"title": MARK}, "ff",
         (400, 1001, "「title」长度不能超过 255 个字符"), None),
        # A visitor's session id that no session can have is replaced, and only the start of a
        # question is asked.
        ("POST", "/public/chat/stream", {"session_id": MARK, "question": "q"}, "ff",
         (500, 5000, VISITOR), None),
        ("POST", "/public/chat/stream", {"question": MARK}, "ff", (500, 5000, VISITOR), None),
        # A name longer than any tool's is named cut in the answer that no such tool is.
        ("POST", f"/chat/conversations/{chat}/tools/execute", {"tool_calls": [unknown]}, "ff",
         (200, 0, "success"), None),
        ("POST", "/llm/tools/execute", {"tool_calls": [unknown]}, "ff", (200, 0, "success"), None),
        ("PUT", f"/agent-org/agents/{agent}/permissions", {"permissions": [MARK]}, "ff",
         (400, 1001, "invalid agent permission: " + "\ufffd" * 64 + "..."), None),
        ("POST", "/agent-org/agents", {**hire, "role_description": MARK}, "ff",
         (400, 1001, 'name "安" is already taken by another agent of project 7'), "agents"),
        ("POST", "/agent-org/assign", {"manager_id": agent, "task_type": MARK}, "ff",
         (400, 1001, "no matching role for task_type=" + "\ufffd" * 64 + "..."), None),
        # A statement longer than any that can pass the check is refused for that alone.
        ("POST", "/ledger/ai/sql/check", {"sql": MARK}, "ff", (200, 0, "success"), None),
        ("POST", "/ledger/ai/sql/execute?project_id=7",
         {"sql": f"SELECT * FROM agents WHERE name = '{MARK}'"}, "a",
         (400, 1001, f"SQL 安全校验失败: {long_sql}"), None),
        # A list's entries are counted where they lie, and a map's key moves into the map.
        ("POST", "/arbitrator/cases", {"project_id": "7", "topic": "t", "agent_ids": [MARK]}, "ff",
         (400, 1002, "提交的内容有一项不符合要求，请检查后重新提交"), "arbitration_cases"),
        ("PUT", "/media/pricing", {"image": {MARK: 1}}, "ff",
         (403, 3000, "价目写入被拒绝：仅项目负责人或平台管理员可修改媒体价目"), None),
        # Kept: the text moves on into the row.
        ("PUT", f"/projects/7/meetings/{meeting}", {"summary": MARK}, "a", (200, 0, "success"),
         None),
        ("POST", "/chat/conversations", {"title": "t", "project_id": MARK}, "ff",
         (200, 0, "success"), None),
        ("POST", f"/agent-org/agents/{agent}/connectors", {"connector_id": "git", "scope": MARK},
         "a", (200, 0, "连接器已授权"), None),
        ("POST", "/flow/offline-tasks", {"title": "t", "description": MARK}, "a",
         (200, 0, "success"), None),
        ("POST", f"/flow/offline-tasks/{talk}/thread", {"content": MARK}, "a",
         (200, 0, "Thread 消息已追加"), None),
        ("POST", f"/flow/offline-tasks/{task}/complete", {"feedback": MARK}, "a",
         (200, 0, "线下任务已完成"), None),
        ("POST", "/guided/sessions/import", {"company_id": "1", "meta": {"note": MARK}}, "a",
         (200, 0, "success"), None),
        ("PUT", "/reports/config", {"project_id": "7", "recipients": [MARK]}, "a",
         (200, 0, "报告配置已更新"), None),
    ]
    answered, rises, replies = [], {}, {}
    for method, path, fields, kind, expected, table in cases:
        before = count(engine, table) if table else None
        body = with_text(fields, kind)
        who = ({"headers": {"X-Share-Token": token}} if path.startswith("/public")
               else {"auth": auth})
        answer, rise = post_measured(engine, path, body, method=method, **who)
        reply = answer.json()
        replies[path] = reply
        answered.append((path, answer.status_code, reply["code"], reply["message"]))
        assert answered[-1] == (path, *expected), answer.text[:300]
        if table:
            assert count(engine, table) == before, path
        if rise >= bound(body):
            rises[f"{method} {path} {sorted(fields)}"] = rise / MB
    assert rises == {}, "past the bound, in MB"

    assert replies["/ledger/ai/sql/check"]["data"] == {"ok": False, "errors": [long_sql]}
    assert engine.database.query(
        "SELECT permissions::text FROM agents WHERE agent_id = %s", agent) == [("[]",)]
    assert engine.database.query(
        "SELECT connector_id, length(scope) FROM agent_connectors WHERE agent_id = %s",
        agent) == [("git", 78 * MB)]

    # What was kept is whole, and a project that the body claims gives way to the signed one.
    assert engine.database.query(
        "SELECT length(description) FROM offline_tasks WHERE description <> ''") == [(78 * MB,)]
    assert engine.database.query(
        "SELECT role, length(content) FROM offline_task_messages WHERE task_id = %s",
        talk) == [("user", 78 * MB)]
    assert engine.database.query(
        "SELECT length(feedback), status FROM offline_tasks WHERE task_id = %s",
        task) == [(78 * MB, "completed")]
    assert engine.database.query(
        "SELECT project_id FROM conversations ORDER BY id") == [("7",), ("7",)]
    assert engine.database.query(
        "SELECT length(collected ->> 'note') FROM guided_sessions") == [(78 * MB,)]
    assert engine.database.query("SELECT length(session_id) FROM share_sessions") == [(36,)] * 2
    assert engine.database.query(
        "SELECT length(summary) FROM meetings WHERE meeting_id = %s", meeting) == [(78 * MB,)]
    assert engine.database.query(
        "SELECT jsonb_array_length(recipients), length(recipients ->> 0) FROM report_configs"
        " WHERE project_id = '7'") == [(1, 78 * MB)]


def test_the_knowledge_waiting_for_review_is_listed_without_what_it_does_not_answer(engine):
    """Each candidate keeps its promotion as a long reply, and other pending nodes of the project
    carry long descriptions: the list answers the candidates' titles and descriptions alone, and
    reads no more."""
    auth = start(engine)
    insert = ("INSERT INTO human_task_nodes (project_id, task_id, title, \"desc\", status,"
              " reply_content, created_at, updated_at) VALUES ('7', %s, %s, %s, 'pending', %s,"
              " now() + %s * interval '1 second', now())")
    for n in range(6):
        engine.database.query(insert, f"interaction:{n}", f"待确认 {n}", f"候选 {n}", "r" * (8 * MB), n)
        engine.database.query(insert, f"task-{n}", f"别的 {n}", "d" * (8 * MB), "", n)
    answer, rise = post_measured(engine, "/knowledge/review", None, method="GET", auth=auth)
    data = answer.json()["data"]
    assert [(item["title"], item["detail"]) for item in data["list"]] == [
        (f"待确认 {n}", f"候选 {n}") for n in reversed(range(6))]
    assert data["total"] == 6
    assert rise < 24 * MB, rise / MB
