"""A long text sent to a connector, webhook, media or feature route, or kept in the rows of their
lists, costs the engine a bound: one too long for its column, or for any value the route knows, is
refused before it is copied, and one that is kept is moved on to the row rather than copied."""

import hashlib
import hmac
import json
import random
from concurrent.futures import ThreadPoolExecutor
import time

import pytest
import requests

from test_large_documents import MB, Sampler, resident, start
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory

LONG = 78 * MB  # of 'a'
BROKEN = 26 * MB  # of the byte 0xFF, each read as U+FFFD: 78 MB once repaired
PROVIDERS = "dingtalk / discord / email / feishu / polymarket / slack / telegram / twitter"


def body_of(fields, kind):
    """`fields` as JSON, the member whose value is "@" holding 78 MB of 'a' or 26 MB of 0xFF."""
    head, tail = json.dumps(fields).split('"@"')
    text = b"a" * LONG if kind == "a" else b"\xff" * BROKEN
    return head.encode() + b'"' + text + b'"' + tail.encode()


def echoed(kind):
    """How a refusal names the long value: its first 64 characters."""
    return ("a" if kind == "a" else "\ufffd") * 64 + "..."


# Each: method, path, fields, the body's kind, status, code, the message ("{}" stands for the
# value as a refusal names it), and a query with what it must give afterwards. "{id}" is a connector
# of the case's own.
CASES = [
    ("POST", "/features/suggest", {"project_name": "@"}, "ff", 400, 1001,
     "「project_name」长度不能超过 255 个字符", "SELECT count(*) FROM feature_flags", 0),
    ("POST", "/webhooks", {"name": "@", "url": "http://127.0.0.1:9/"}, "ff", 400, 1001,
     "「name」长度不能超过 128 个字符", "SELECT count(*) FROM webhook_configs", 0),
    ("POST", "/webhooks", {"name": "n", "url": "@"}, "ff", 400, 1001,
     "「url」长度不能超过 512 个字符", "SELECT count(*) FROM webhook_configs", 0),
    ("POST", "/webhooks", {"name": "n", "url": "http://127.0.0.1:9/", "secret_token": "@"}, "a",
     400, 1001, "「secret_token」长度不能超过 128 个字符", "SELECT count(*) FROM webhook_configs", 0),
    ("POST", "/webhooks", {"name": "n", "url": "http://127.0.0.1:9/", "events": ["@"]}, "a", 200,
     0, "success", "SELECT length(events->>0) FROM webhook_configs", LONG),
    # A media request whose one value names no engine, size or file; nothing is queued.
    *[("POST", f"/media/{medium}/generate", {"prompt": "p", member: "@"}, kind, 400, 1001, said,
       "SELECT count(*) FROM media_tasks", 0)
      for medium, member, kind, said in [
          ("image", "engine", "ff", "不支持的图像引擎: {}（可选 gpt/seedream）"),
          ("video", "resolution", "ff", "不支持的 resolution: {}（可选 480p/720p）"),
          ("video", "ratio", "a", "不支持的 ratio: {}（可选 16:9/9:16/1:1）"),
          ("video", "image_path", "a", "图片路径非法: cannot resolve real path: {}")]],
    ("POST", "/connectors", {"name": "@", "type": "chat", "provider": "slack", "config": {}}, "ff",
     400, 1001, "「name」长度不能超过 128 个字符", "SELECT count(*) FROM connectors", 1),
    ("POST", "/connectors", {"name": "n", "type": "chat", "provider": "@", "config": {}}, "a", 400,
     1001, "不支持的连接器提供商 {}；当前后端已实现：" + PROVIDERS,
     "SELECT count(*) FROM connectors", 1),
    ("POST", "/connectors", {"name": "n", "type": "chat", "provider": "slack", "config": {},
                             "permission": "@"}, "ff", 400, 1001,
     "「permission」长度不能超过 16 个字符", "SELECT count(*) FROM connectors", 1),
    ("POST", "/connectors", {"name": "n", "type": "chat", "provider": "slack", "config": {},
                             "connector_id": "@"}, "a", 404, 4000,
     "连接器不存在，无法更新，请刷新列表后重试", "SELECT count(*) FROM connectors", 1),
    ("POST", "/connectors", {"name": "n", "type": "chat", "provider": "slack", "config": {},
                             "data_scope": "@"}, "a", 200, 0, "success",
     "SELECT count(*), max(length(data_scope)) FROM connectors", (2, LONG)),
    # A long secret is kept sealed, in the row and in its snapshot alike, and never answered. The
    # connector holds it in the clear, and its sealed form, a third longer, while it is written.
    ("POST", "/connectors", {"name": "n", "type": "chat", "provider": "dingtalk",
                             "config": {"webhook_url": "http://127.0.0.1:9/", "secret": "@"}}, "a",
     200, 0, "success",
     f"SELECT count(*), min(length(c.config->>'secret')) > {4 * LONG // 3} FROM connectors c"
     " JOIN connector_versions v USING (connector_id, version)"
     " WHERE c.config->>'secret' LIKE 'enc::%' AND v.config_snapshot = c.config",
     (1, True)),
    ("PUT", "/connectors/{id}/status", {"status": "@"}, "ff", 400, 1001,
     "不支持的连接器状态 {}；当前支持：active / inactive / error",
     "SELECT status FROM connectors", "active"),
    ("PUT", "/connectors/{id}/permission", {"data_scope": "@"}, "a", 200, 0, "success",
     "SELECT length(data_scope) FROM connectors", LONG),
    ("POST", "/connectors/execute", {"connector_id": "@", "tool": "send_message"}, "ff", 500, 5000,
     "connector {} not registered",
     "SELECT count(*) FROM connector_audit_logs", 0),
    ("POST", "/connectors/execute", {"connector_id": "{id}", "tool": "@"}, "a", 400, 1001,
     "「action」长度不能超过 64 个字符", "SELECT count(*) FROM connector_audit_logs", 0),
    ("POST", "/connectors/execute", {"connector_id": "{id}", "tool": "send_message",
                                     "agent_id": "@"}, "ff", 400, 1001,
     "「agent_id」长度不能超过 64 个字符", "SELECT count(*) FROM connector_audit_logs", 0),
    # Long parameters are kept as shown, with secrets masked, and, for a write that waits for its
    # reviewer, sealed beside them; the call itself goes nowhere.
    ("POST", "/connectors/execute", {"connector_id": "{id}", "tool": "nosuch",
                                     "params": {"x": "@"}}, "a", 200, 0, "success",
     "SELECT status, length(request->>'x'), raw_request FROM connector_audit_logs",
     ("failed", LONG, None)),
    ("POST", "/connectors/execute", {"connector_id": "{id}", "tool": "send_message",
                                     "params": {"channel": "c", "text": "@", "token": "t"}}, "a",
     200, 0, "success",
     "SELECT status, length(request->>'text'), request->>'token', raw_request LIKE 'enc::%'"
     " FROM connector_audit_logs", ("pending", LONG, "***", True)),
]


def only(rows):
    """The one value, or the one row, that a query gives."""
    assert len(rows) == 1, rows
    return rows[0][0] if len(rows[0]) == 1 else rows[0]


@pytest.mark.timeout(600)  # some twenty bodies of 26 or 78 MB, one after another
def test_long_texts_are_refused_or_kept_within_a_bound(engine):
    # Every provider at a port of this machine where nothing listens.
    nowhere = {"api_key": "k", "base_url": "http://127.0.0.1:9"}
    engine.settings["media"] = {"ark": nowhere, "openai": nowhere, "mureka": nowhere}
    auth = start(engine)
    over = {}
    for method, path, fields, kind, status, code, message, query, expected in CASES:
        for table in ("connector_audit_logs", "connector_versions", "connectors",
                      "webhook_configs"):
            engine.database.query(f"DELETE FROM {table}")
        # Its writes wait for a reviewer, so that none is sent.
        registered = requests.post(f"{engine.url}/api/v1/connectors", auth=auth, timeout=60, json={
            "name": "n", "type": "chat", "provider": "slack", "config": {},
            "permission": "write_review"}).json()
        connector = registered["data"]["connector_id"]
        body = body_of(json.loads(json.dumps(fields).replace("{id}", connector)), kind)
        answer, rise = post_measured(engine, path.replace("{id}", connector), body, method=method,
                                     auth=auth)
        reply = answer.json()
        said = message.replace("{}", echoed(kind))
        case = f"{method} {path} {next(k for k, v in fields.items() if '@' in json.dumps(v))}"
        assert (answer.status_code, reply["code"], reply["message"]) == (status, code, said), case
        assert only(engine.database.query(query)) == expected, case
        if path == "/connectors" and status == 200:
            assert "config" not in reply["data"], case
        if rise >= bound(body):
            over[case] = rise / MB
    assert over == {}, "past the bound, in MB"


def sealed_size(plain):
    """The length of the text that keeps `plain` bytes sealed: "enc::" and Base64 of the nonce, the
    ciphertext and the tag."""
    return len("enc::") + (12 + plain + 16 + 2) // 3 * 4


REPAIRED = 3 * BROKEN
# A long secret kept sealed costs its text in the clear, which the connector keeps and signs with;
# its sealed text is written as it is stored, and never held whole, so that the registration is
# within the bound of its body, and what stays after is the text in the clear. The cache leaves a
# long configuration in the database.
CLEAR = REPAIRED + 8 * MB
# A long parameter of a held write is lent to the row that shows it and sealed as it is let go,
# so that it costs about its sealed text, within the bound, and keeps none of it.
WITHIN_THE_BOUND = 5 * BROKEN

# Each: method, path, fields ("{id}" stands for a connector whose writes wait for a reviewer), a
# query that gives the length of the sealed text kept, that of the text sealed in it, how far the
# request may raise the engine, and how far above where it was it may leave it.
SEALED = [
    ("POST", "/connectors", {"name": "n", "type": "chat", "provider": "dingtalk",
                             "config": {"webhook_url": "http://127.0.0.1:9/", "secret": "@"}},
     "SELECT length(c.config->>'secret') FROM connectors c"
     " JOIN connector_versions v USING (connector_id, version)"
     " WHERE c.config->>'secret' LIKE 'enc::%' AND v.config_snapshot = c.config", REPAIRED,
     WITHIN_THE_BOUND, CLEAR),
    ("POST", "/connectors/execute", {"connector_id": "{id}", "tool": "send_message",
                                     "params": {"channel": "c", "text": "@", "token": "t"}},
     "SELECT length(raw_request) FROM connector_audit_logs WHERE raw_request LIKE 'enc::%'",
     len('{"channel":"c","text":"","token":"t"}') + REPAIRED, WITHIN_THE_BOUND, 8 * MB),
]


@pytest.mark.timeout(300)
def test_a_long_secret_of_broken_bytes_costs_no_more_than_the_bound_of_its_body(engine):
    """A connector registered with a long secret, and a write held for its reviewer with a long
    parameter, each of 26 MB of broken bytes, which are kept sealed as text: each costs no more
    than the bound of its body; and what stays of them after is the secret in the clear alone,
    which the connector signs with."""
    auth = start(engine)
    over = {}
    for method, path, fields, query, plain, allowed, kept in SEALED:
        # As bound() does, a sanitized build is given a quarter more.
        most = allowed * bound(b"x" * BROKEN) // (5 * BROKEN)
        for table in ("connector_audit_logs", "connector_versions", "connectors"):
            engine.database.query(f"DELETE FROM {table}")
        registered = requests.post(f"{engine.url}/api/v1/connectors", auth=auth, timeout=60, json={
            "name": "n", "type": "chat", "provider": "slack", "config": {},
            "permission": "write_review"}).json()
        connector = registered["data"]["connector_id"]
        body = body_of(json.loads(json.dumps(fields).replace("{id}", connector)), "ff")
        time.sleep(0.5)
        settled = resident(engine.process)
        answer, rise = post_measured(engine, path, body, method=method, auth=auth)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, "success"), path
        assert "config" not in reply["data"], path
        assert only(engine.database.query(query)) == sealed_size(plain), path
        time.sleep(0.5)
        after = resident(engine.process) - settled
        if rise >= most or after >= kept * bound(b"x" * BROKEN) // (5 * BROKEN):
            over[path] = (rise / MB, after / MB)
    assert over == {}, "past what each may cost and keep, in MB"


EIGHT = 8 * MB


def got_measured(engine, auth, path):
    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        answer = requests.get(f"{engine.url}/api/v1{path}", auth=auth, timeout=600)
    return answer, memory.highest - before


def test_lists_of_long_connectors_and_versions_are_sent_within_a_bound(engine):
    """Six connectors and six snapshots whose texts are 8 MB each: each list is sent a row at a
    time, and a row's stored configuration, which no answer shows, is left in the database."""
    auth = start(engine)
    text = "to_jsonb(repeat('j', %s))"
    for n in range(6):
        engine.database.query(
            "INSERT INTO connectors (connector_id, version, name, type, protocol, description,"
            " tool_definitions, config, permission, data_scope, review_policy, status, last_error,"
            f" created_at, updated_at) VALUES (%s, 1, 'n', 'chat', 'mcp', repeat('d', %s), {text},"
            f" {text}, 'read', repeat('s', %s), repeat('r', %s), 'inactive', repeat('e', %s),"
            " now() + %s * interval '1 second', now())",
            f"slack-{n:08x}", EIGHT, EIGHT, EIGHT, EIGHT, EIGHT, EIGHT, n)
        engine.database.query(
            "INSERT INTO connector_versions (connector_id, version, name, type, config_snapshot,"
            f" tool_definitions, permission_config, status, note, created_at) VALUES"
            f" ('slack-00000000', %s, 'n', 'chat', {text}, {text}, {text}, 'active',"
            " repeat('o', %s), now())", n + 1, EIGHT, EIGHT, EIGHT, EIGHT)

    time.sleep(0.5)
    answer, rise = got_measured(engine, auth, "/connectors")
    assert answer.status_code == 200, answer.text[:200]
    reply = answer.json()
    assert (reply["code"], reply["message"]) == (0, "success")
    rows = reply["data"]
    assert [row["connector_id"] for row in rows] == [f"slack-{n:08x}" for n in range(5, -1, -1)]
    assert all("config" not in row for row in rows)
    assert {(row["description"], row["tool_definitions"], row["data_scope"], row["review_policy"],
             row["last_error"]) for row in rows} == {
        ("d" * EIGHT, json.dumps("j" * EIGHT), "s" * EIGHT, "r" * EIGHT, "e" * EIGHT)}
    assert rise < 400 * MB, rise / MB

    time.sleep(0.5)
    answer, rise = got_measured(engine, auth, "/connectors/slack-00000000/versions")
    assert answer.status_code == 200, answer.text[:200]
    rows = answer.json()["data"]
    assert [row["version"] for row in rows] == [6, 5, 4, 3, 2, 1]
    assert all("config_snapshot" not in row and "permission_config" not in row for row in rows)
    assert {(row["tool_definitions"], row["note"]) for row in rows} == {
        (json.dumps("j" * EIGHT), "o" * EIGHT)}
    assert rise < 400 * MB, rise / MB

    # A connector without versions has an empty list, and none at all an empty one too.
    assert requests.get(f"{engine.url}/api/v1/connectors/slack-00000001/versions", auth=auth,
                        timeout=60).json()["data"] == []


# Each: a small request to a connector whose configuration holds a long secret ("{id}" stands for
# the connector), and what it answers: its message, and members of its data.
SMALL_CALLS = [
    ("POST", "/connectors/execute", {"connector_id": "{id}", "tool": "nosuch", "params": {}},
     "success", {"status": "failed", "error": "unknown tool: nosuch"}),
    ("POST", "/connectors/execute", {"connector_id": "{id}", "tool": "send_message",
                                     "params": {"text": "hi"}}, "success",
     {"status": "pending_review"}),
    ("GET", "/connectors/{id}", None, "success", {"name": "n", "status": "active"}),
    ("PUT", "/connectors/{id}/status", {"status": "active"}, "状态已更新", {}),
    ("PUT", "/connectors/{id}/permission", {"permission": "write_review"}, "success",
     {"permission": "write_review", "status": "active"}),
]


@pytest.mark.timeout(300)
def test_calls_to_a_connector_cost_no_copy_of_its_long_configuration(engine):
    """The cache lends each call the connector's row, whose rate limit was read when it was cached,
    and a change of the row keeps the configuration that the cache holds, so a small request
    copies and decodes none of a long secret that it does not send: it costs less than a tenth of
    the secret, and ten calls at once do too. Its writes wait for a reviewer, so that none is
    sent."""
    auth = start(engine)
    over = {}
    for kind in ("a", "ff"):
        body = body_of({"name": "n", "type": "chat", "provider": "dingtalk",
                        "permission": "write_review",
                        "config": {"webhook_url": "http://127.0.0.1:9/", "secret": "@"}}, kind)
        registered = requests.post(f"{engine.url}/api/v1/connectors", data=body, auth=auth,
                                   headers={"Content-Type": "application/json"}, timeout=600)
        connector = registered.json()["data"]["connector_id"]
        for method, path, fields, message, expected in SMALL_CALLS:
            sent = b"" if fields is None else json.dumps(fields).replace("{id}", connector).encode()
            time.sleep(0.5)
            answer, rise = post_measured(engine, path.replace("{id}", connector), sent,
                                         method=method, auth=auth)
            reply = answer.json()
            case = f"{kind} {method} {path} {fields}"
            assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, message), case
            data = reply.get("data") or {}
            assert {key: data.get(key) for key in expected} == expected, case
            assert "config" not in data, case
            if rise >= LONG // 10:
                over[case] = rise / MB

        time.sleep(0.5)
        call = {"connector_id": connector, "tool": "nosuch", "params": {}}
        before = resident(engine.process)
        with Sampler(engine.process) as memory, ThreadPoolExecutor(10) as pool:
            answers = list(pool.map(lambda _: requests.post(
                f"{engine.url}/api/v1/connectors/execute", json=call, auth=auth, timeout=60).json(),
                range(10)))
        assert {answer["data"]["error"] for answer in answers} == {"unknown tool: nosuch"}
        if memory.highest - before >= LONG // 10:
            over[f"{kind} ten at once"] = (memory.highest - before) / MB
    assert over == {}, f"a tenth of the secret or more, in MB: {over}"


# Each: a provider, where its connector's messages go, and what a message through it is sent with.
# The configuration holds a long secret beside them.
MESSAGE_CONNECTORS = [
    ("telegram", {"notify_chat_id": "-1001"}, {"chat_id": "-1001"}),
    ("feishu", {"notify_receive_id": "oc_1"}, {"receive_id": "oc_1", "receive_id_type": "chat_id"}),
    ("email", {"notify_to": "a@x.test", "smtp_host": "127.0.0.1", "smtp_port": 9},
     {"to": ["a@x.test"]}),
]


def last_audited(engine, had):
    """The parameters of the latest call audited, once there are more than `had` calls."""
    deadline = time.time() + 15
    while time.time() < deadline:
        ((calls, latest),) = engine.database.query(
            "SELECT count(*), max(id) FROM connector_audit_logs")
        if calls > had:
            ((status, request),) = engine.database.query(
                "SELECT status, request::text FROM connector_audit_logs WHERE id = %s", latest)
            assert status == "pending"
            return json.loads(request)
        time.sleep(0.1)
    raise AssertionError("no call was audited")


@pytest.mark.timeout(300)
def test_a_notice_or_report_through_a_connector_reads_none_of_its_long_secret(engine):
    """A report pushed to a chat, and a human task's notice, which the notifier's worker sends,
    read of their connector's configuration only where the message goes: each costs less than a
    tenth of the long secret beside it. The connectors' writes wait for a reviewer, so that none is
    sent."""
    auth = start(engine)
    for feature in ("report", "auto_report"):
        answer = requests.put(f"{engine.url}/api/v1/features/{feature}", auth=auth, timeout=60,
                              json={"project_id": 7, "enabled": True}).json()
        assert answer["code"] == 0, answer
    node = requests.post(f"{engine.url}/api/v1/projects/7/autoops/human-tasks", auth=auth,
                         json={"title": "t"}, timeout=60).json()["data"]["id"]
    (report,), = engine.database.query(
        "INSERT INTO report_records (project_id, report_type, title, content, generated_at,"
        " created_at) VALUES ('7', 'daily', 't', 'c', now(), now()) RETURNING id")
    over = {}
    for kind in ("a", "ff"):
        for provider, settings, sent in MESSAGE_CONNECTORS:
            for table in ("connector_audit_logs", "connector_versions", "connectors"):
                engine.database.query(f"DELETE FROM {table}")
            body = body_of({"name": "n", "type": "email" if provider == "email" else "chat",
                            "provider": provider, "permission": "write_review",
                            "config": settings | {"secret": "@"}}, kind)
            registered = requests.post(f"{engine.url}/api/v1/connectors", data=body, auth=auth,
                                       headers={"Content-Type": "application/json"}, timeout=600)
            assert registered.json()["code"] == 0, registered.text[:200]
            rises = {}
            if provider != "email":  # A report's mail goes to the report's own recipients.
                answer = requests.put(f"{engine.url}/api/v1/reports/config", auth=auth, timeout=60,
                                      json={"project_id": "7", "push_channels": [provider]})
                assert answer.json()["code"] == 0, answer.text[:200]
                time.sleep(0.5)
                answer, rises["report"] = post_measured(engine, f"/reports/{report}/send", b"",
                                                        auth=auth)
                reply = answer.json()
                assert (reply["code"], reply["message"]) == (0, "报告已重新推送"), reply
                request = last_audited(engine, 0)
                assert {key: request[key] for key in sent} == sent, (kind, provider)

            time.sleep(0.5)
            had = engine.database.query("SELECT count(*) FROM connector_audit_logs")[0][0]
            before = resident(engine.process)
            with Sampler(engine.process) as memory:
                answer = requests.post(
                    f"{engine.url}/api/v1/projects/7/autoops/human-tasks/{node}/notify",
                    auth=auth, json={"channels": [provider], "message": f"{kind} {provider}"},
                    timeout=60).json()
                request = last_audited(engine, had)
            assert answer["data"]["dispatch"] == "queued", answer
            assert {key: request[key] for key in sent} == sent, (kind, provider)
            rises["notice"] = memory.highest - before
            for road, rise in rises.items():
                if rise >= LONG // 10:
                    over[f"{kind} {provider} {road}"] = rise / MB
    assert over == {}, f"a tenth of the secret or more, in MB: {over}"


def anonymous_resident(pid):
    """The memory of a process of its own, less what it maps of memory that it shares, in bytes."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("RssAnon:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no RssAnon")


class BackendSampler(Sampler):
    """Reads the memory of each of the database's connections every few milliseconds, and keeps
    the highest rise of any one of them over where it was."""

    def __init__(self, database):
        super().__init__(None)
        pids = database.query("SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
                              " AND pid <> pg_backend_pid()")
        self.before = {pid: anonymous_resident(pid) for (pid,) in pids}

    def _run(self):
        while not self._stop.is_set():
            for pid, before in self.before.items():
                try:
                    self.highest = max(self.highest, anonymous_resident(pid) - before)
                except (OSError, AssertionError):
                    pass
            time.sleep(0.01)


@pytest.mark.timeout(300)
def test_a_call_of_many_long_parameters_costs_the_database_about_its_row(engine):
    """A write held for its reviewer with 60 long parameters of 1 MiB each costs the database's
    connection about the row that shows them, as one long parameter does, rather than a copy of the
    row for each parameter."""
    auth = start(engine)
    registered = requests.post(f"{engine.url}/api/v1/connectors", auth=auth, timeout=60, json={
        "name": "n", "type": "chat", "provider": "slack", "config": {},
        "permission": "write_review"}).json()
    texts = ["a" * (1 << 20) + str(n) for n in range(60)]
    body = json.dumps({"connector_id": registered["data"]["connector_id"], "tool": "send_message",
                       "params": {"channel": "c", "texts": texts}}).encode()
    time.sleep(0.5)
    with BackendSampler(engine.database) as database:
        answer, rise = post_measured(engine, "/connectors/execute", body, auth=auth)
    assert answer.json()["data"]["status"] == "pending_review", answer.text[:200]
    shown = engine.database.query("SELECT request->'texts' FROM connector_audit_logs")
    assert [row[0] for row in shown] == [texts]
    assert rise < bound(body), rise / MB
    assert database.highest < bound(body), database.highest / MB


def many_short_members(count):
    """`count` short members in no order, of texts, numbers, flags and nulls."""
    values = ["v", 7, True, None, "", 2.5]
    members = [(f"m{n:06d}", values[n % len(values)]) for n in range(count)]
    random.Random(count).shuffle(members)
    return dict(members)


CREDENTIALS = {"signing_secret": "sign", "bot_token": "xoxb-1", "to\0ken": "t"}
# Each: a Slack connector's configuration (a value, or its JSON text) of short members beside its
# two credentials and a key that holds a NUL, the members as the stored configuration holds them,
# and the members sealed.
# A map in place of a credential that the provider reads is kept, not sealed.
MANY_MEMBERS = [
    ("outermost", lambda members: members | CREDENTIALS,
     lambda stored: {key: value for key, value in stored.items() if key.startswith("m")},
     ["bot_token", "signing_secret", "token"]),
    ("in a map", lambda members: {"headers": members} | CREDENTIALS,
     lambda stored: stored["headers"], ["bot_token", "signing_secret", "token"]),
    # The map repeats a key, or every key, whose later value holds.
    ("in a map, a key repeated",
     lambda members: json.dumps({"headers": members} | CREDENTIALS).replace(
         '{"headers": {', '{"headers": {"m000000": "earlier", ', 1),
     lambda stored: stored["headers"], ["bot_token", "signing_secret", "token"]),
    ("in a map, every key repeated",
     lambda members: json.dumps({"headers": members} | CREDENTIALS).replace(
         '{"headers": {', '{"headers": {' + json.dumps(dict.fromkeys(members, 0))[1:-1] + ", ", 1),
     lambda stored: stored["headers"], ["bot_token", "signing_secret", "token"]),
    ("in a setting", lambda members: CREDENTIALS | {"bot_token": members},
     lambda stored: stored["bot_token"], ["signing_secret", "token"]),
]


@pytest.mark.timeout(300)
def test_a_configuration_of_many_short_members_costs_the_bound_of_its_body(engine):
    """A connector registered with 400,000 short members, outermost, in a map (one that repeats a
    key, or all, too) or in place of a setting that its provider reads, costs no more than the
    bound of its body, and keeps less than the body once registered: the connector holds only the
    members that its provider reads, none of them an object built, and the rest lies in the
    database, stored as a short configuration is, with its credentials sealed."""
    auth = start(engine)
    members = many_short_members(400_000)
    over = {}
    for case, config_of, members_of, sealed_keys in MANY_MEMBERS:
        for table in ("connector_versions", "connectors"):
            engine.database.query(f"DELETE FROM {table}")
        config = config_of(members)
        body = ('{"name": "n", "type": "chat", "provider": "slack", "config": '
                + (config if isinstance(config, str) else json.dumps(config)) + "}").encode()
        time.sleep(0.5)
        settled = resident(engine.process)
        answer, rise = post_measured(engine, "/connectors", body, auth=auth)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, "success"), case
        assert "config" not in reply["data"], case
        time.sleep(0.5)
        after = resident(engine.process) - settled

        ((stored, sealed),) = engine.database.query(
            "SELECT c.config, ARRAY(SELECT key FROM jsonb_each_text(c.config)"
            " WHERE value LIKE 'enc::%%' ORDER BY key)"
            " FROM connectors c JOIN connector_versions v USING (connector_id, version)"
            " WHERE v.config_snapshot = c.config")
        assert sealed == sealed_keys, case
        assert members_of(stored) == members, case

        # The connector checks its callbacks with the signing secret in the clear.
        event = json.dumps({"type": "url_verification", "challenge": case})
        stamp = str(int(time.time()))
        signature = hmac.new(b"sign", f"v0:{stamp}:{event}".encode(), hashlib.sha256).hexdigest()
        answer = requests.post(f"{engine.url}/api/v1/webhook/slack", data=event, timeout=60,
                               headers={"X-Slack-Request-Timestamp": stamp,
                                        "X-Slack-Signature": f"v0={signature}"})
        assert (answer.status_code, answer.text) == (200, case), case
        if rise >= bound(body) or after >= len(body):
            over[case] = (rise / MB, after / MB)
    assert over == {}, "past the bound, or keeping the body or more, in MB"
