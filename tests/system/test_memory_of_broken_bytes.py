"""A large request leaves the engine near its settled size, a body of broken bytes is read repaired
within a bound, and a long text that is kept and answered back is held twice over at most."""

import json
import os
import time

import pytest

import stand_ins
from test_large_documents import MB, resident, start
from test_memory_of_engine_writes import with_long
from test_memory_of_flow_steps import steps
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory


def settles(process, below, seconds=10):
    """Whether the resident memory of `process` falls below `below` within `seconds`."""
    deadline = time.monotonic() + seconds
    while resident(process) >= below:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_large_requests_one_after_another_leave_the_engine_near_its_settled_size(engine):
    """Each body of many small messages leaves the heap full of freed pieces; the server gives
    them back after each request, so that five in a row cost no more than one at a time."""
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        auth = start(engine)
        message = {"role": "user", "content": "q" * 150}
        many = json.dumps({"messages": [message] * 450_000}).encode()
        settled = resident(engine.process)
        for n in range(5):
            answer, _ = post_measured(engine, "/llm/chat", many, auth=auth)
            assert (answer.status_code, answer.json()["code"]) == (413, 1001), answer.text[:200]
            assert settles(engine.process, settled + 48 * MB), (n, (resident(engine.process) - settled) / MB)
    finally:
        model.shutdown()


def test_a_text_of_broken_bytes_is_read_repaired_within_a_bound(platform, engine, monkeypatch):
    """26 MB of bytes that are no UTF-8, read as 78 MB of U+FFFD: a route that reads the text holds
    it repaired once beside the body, not its broken bytes and a repaired copy as well, and one
    that sends it on to a model or to the embedding service writes it out as it sends it."""
    received = []
    answer_of, embedding_of = stand_ins.answer, stand_ins.embedding

    def answer(body):
        received.append(("/llm/chat", body["messages"]))
        return answer_of(body)

    def embedding(text, dimensions):
        received.append(("/kb/search", text))
        return embedding_of(text, dimensions)

    monkeypatch.setattr(stand_ins, "answer", answer)
    monkeypatch.setattr(stand_ins, "embedding", embedding)
    model = stand_ins.Model()
    engine.settings["llm"] = model.settings()
    auth = start(engine)
    options = os.environ.get("ASAN_OPTIONS", "")
    platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    platform.start()
    broken = b"\xff" * (26 * MB)
    bodies = {
        "/kb/bases": (engine, {"auth": auth},
                      b'{"kb_type":"project","company_id":"1","name":"' + broken + b'"}'),
        "/llm/chat": (engine, {"auth": auth},
                      b'{"messages":[{"role":"user","content":"' + broken + b'"}]}'),
        "/kb/search": (engine, {"auth": auth}, b'{"company_id":"1","query":"' + broken + b'"}'),
        "/auth/login": (platform, {},
                        b'{"email":"ann@example.com","password":"' + broken + b'"}'),
        "/auth/register": (platform, {},
                           b'{"email":"bob@example.com","password":"secret1","name":"' + broken
                           + b'"}'),
    }
    answered, rises = {}, {}
    try:
        for path, (server, arguments, body) in bodies.items():
            answer, rise = post_measured(server, path, body, **arguments)
            reply = answer.json()
            answered[path] = (answer.status_code, reply["code"], reply["message"])
            if reply["code"] == 0:  # the model's answer, or the list of hits
                data = reply["data"]
                answered[path] += (data["content"] if isinstance(data, dict) else data,)
            if rise >= bound(body):
                rises[path] = rise / MB
    finally:
        model.shutdown()
    assert answered == {
        "/kb/bases": (400, 1001, "「name」长度不能超过 255 个字符"),
        "/llm/chat": (200, 0, "success", stand_ins.REPLY),
        "/kb/search": (200, 0, "success", []),
        "/auth/login": (400, 1001, "「密码」含有不是 UTF-8 的字节，无法识别，请换一个密码"),
        "/auth/register": (400, 1002, "「名称」长度不能超过 64 个字符"),
    }
    repaired = "\ufffd" * len(broken)
    assert received == [("/llm/chat", [{"role": "user", "content": repaired}]),
                        ("/kb/search", repaired)]
    assert rises == {}, "past the bound, in MB"


def test_every_long_text_of_a_call_is_sent_to_the_model_within_a_bound(engine, monkeypatch):
    """The model asked for, a message's name, reasoning, the call that a tool turn answers, the
    calls that an assistant turn asks for, and a tool's name and description are written out as
    they are sent, as a content is, not copied into the body."""
    received = []
    answer_of = stand_ins.answer

    def answer(body):
        received.append(body)
        return answer_of(body)

    monkeypatch.setattr(stand_ins, "answer", answer)
    model = stand_ins.Model()
    engine.settings["llm"] = model.settings()
    auth = start(engine)
    broken = "\xff" * (26 * MB)
    hi = [{"role": "user", "content": "hi"}]
    call = {"id": "c", "type": "function", "function": {"name": "f", "arguments": broken}}
    tool = {"type": "function", "function": {"name": "f", "description": broken,
                                             "parameters": {"type": "object"}}}
    calls = {
        "model": {"model": broken, "messages": hi},
        "name": {"messages": [{"role": "user", "content": "hi", "name": broken}]},
        "reasoning_content": {"messages": hi + [
            {"role": "assistant", "content": "a", "reasoning_content": broken},
            {"role": "user", "content": "and?"}]},
        "tool_call_id": {"messages": [{"role": "tool", "content": "7", "tool_call_id": broken}]},
        "tool_calls": {"messages": [{"role": "assistant", "content": "", "tool_calls": [call]},
                                    {"role": "user", "content": "and?"}]},
        "tools": {"messages": hi, "tools": [tool]},
    }
    rises = {}
    try:
        for member, call in calls.items():
            body = json.dumps(call).replace("\\u00ff", "\xff").encode("latin-1")
            assert len(body) < len(broken) + 300
            answer, rise = post_measured(engine, "/llm/chat", body, auth=auth)
            assert (answer.status_code, answer.json()["code"]) == (200, 0), answer.text[:200]
            sent = json.loads(json.dumps(call).replace("\\u00ff", "\ufffd"))
            got = received.pop()
            assert {key: got[key] for key in sent} == sent, member
            if rise >= bound(body):
                rises[member] = rise / MB
    finally:
        model.shutdown()
    assert rises == {}, "past the bound, in MB"


# What the decoder makes of 26 MB of broken bytes: 78 MB of U+FFFD.
REPAIRED = 3 * 26 * MB
# A long text that is kept and answered back is held twice over at most, while it is kept or read
# back; the answer's value takes the record's texts rather than copies of them. Twice the repaired
# text is past the bound of its body, which is five times the broken bytes.
TWICE = 2 * REPAIRED + 40 * MB
# The database's client streams a long text as it writes it, so that a route that holds the text
# once, its answer written from the record, costs no more than the bound of its body.
ONCE = 5 * 26 * MB

# Method, path, fields, the member that holds the long text (None for a read of the text kept
# before), the answer's message, the member of its data that answers the text (past a dot, a
# member or an item of it, or of the JSON text that it answers), and how far the request may raise
# the engine.
KEPT_AND_ANSWERED = [
    ("PUT", "/agent-org/roles/k1?category=general", {"role_name": "n"}, "role_description",
     "岗位模板已更新", "role_description", ONCE),
    ("GET", "/agent-org/roles/k1?category=general", None, None, "success", "role_description",
     TWICE),
    # A role's lists are kept as their JSON text, and answered as lists.
    ("PUT", "/agent-org/roles/k1?category=general", {"role_name": "n", "skills": ["s", "t"]},
     "skills.1", "岗位模板已更新", "skills.1", ONCE),
    ("POST", "/agent-org/role-templates",
     {"category": "general", "role_key": "k3", "role_name": "n", "connectors": ["c"]},
     "connectors.0", "岗位模板已保存", "connectors.0", ONCE),
    ("POST", "/agent-org/role-templates",
     {"category": "general", "role_key": "k2", "role_name": "n"}, "human_red_line",
     "岗位模板已保存", "human_red_line", ONCE),
    ("POST", "/agent-org/skills", {"skill_id": "s1", "name": "n"}, "notes", "success", "notes",
     ONCE),
    ("POST", "/agent-org/skills", {"skill_id": "s2", "name": "n", "definition": {"kind": "k"}},
     "definition.text", "success", "definition.text", ONCE),
    ("POST", "/flow/instances", {"flow_id": "f1", "context": {"step": 1}}, "context.text",
     "success", "context.text", ONCE),
    # A list that is kept as its JSON text, written by an update of the row.
    ("PUT", "/reports/config", {"project_id": "7", "push_channels": ["x"]}, "push_channels.0",
     "报告配置已更新", "push_channels.0", ONCE),
    ("POST", "/projects/7/meetings/import-text", {"title": "t"}, "content", "success",
     "raw_content", ONCE),
]


def answered_text(data, member):
    """The text at `member` of the answer's data; past a dot, in the list or object that it
    answers, or in the one that its JSON text holds."""
    key, _, inner = member.partition(".")
    if not inner:
        return data[key]
    held = json.loads(data[key]) if isinstance(data[key], str) else data[key]
    return held[int(inner)] if isinstance(held, list) else held[inner]


def started_flow(engine, auth):
    """Saves and activates the flow "f1", which a case starts an instance of."""
    flow = {"flow_id": "f1", "name": "f", "yaml_content": steps(2)}
    for path, body in (("/flow/definitions", flow), ("/flow/definitions/f1/activate", {})):
        answer, _ = post_measured(engine, path, json.dumps(body).encode(), auth=auth)
        assert answer.json()["code"] == 0, answer.text[:200]


def held_too_often(engine, auth, cases, broken, repaired):
    """Runs each case with `broken` as its long text, answered back as `repaired`; gives how far
    each case that raised the engine past what it may did so, in MB."""
    rises = {}
    for method, path, fields, member, message, answered, allowed in cases:
        body = b"" if member is None else with_long(fields, member, broken)
        # As bound() does, a sanitized build is given a quarter more.
        most = allowed * bound(broken) // (5 * len(broken))
        answer, rise = post_measured(engine, path, body, method=method, auth=auth)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, message), path
        text = answered_text(reply["data"], answered)
        assert text == repaired, (path, len(text))
        if rise >= most:
            rises[(method, path, member)] = rise // MB
    return rises


def test_a_text_kept_and_answered_back_is_held_twice_over_at_most(engine):
    auth = start(engine)
    started_flow(engine, auth)
    broken = b"\xff" * (26 * MB)
    repaired = "\ufffd" * len(broken)
    rises = held_too_often(engine, auth, KEPT_AND_ANSWERED, broken, repaired)
    assert rises == {}, "held too often, in MB"


# The cases whose long text lies inside a value that is kept as its JSON text.
KEPT_AS_JSON = [case for case in KEPT_AND_ANSWERED if case[3] is not None and "." in case[3]]


def test_a_text_of_line_breaks_kept_inside_a_json_value_is_held_once(engine):
    """Each line break is escaped again as the value is kept as its JSON text, so that the kept
    text is longer than the repaired text with quotes around it, and cannot be written where the
    text lies."""
    auth = start(engine)
    started_flow(engine, auth)
    lines = 26 * MB // 64
    broken = (b"\xff" * 62 + b"\\n") * lines
    repaired = ("\ufffd" * 62 + "\n") * lines
    rises = held_too_often(engine, auth, KEPT_AS_JSON, broken, repaired)
    assert rises == {}, "held too often, in MB"
