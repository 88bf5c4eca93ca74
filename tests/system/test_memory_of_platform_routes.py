"""One long text sent to a platform route that stores, looks up or judges it costs the platform a
bound, and a text refused leaves nothing written."""

import json
import os
import time

import pytest

from owner import Owner
from postgres import free_port
from signing import sign
from test_large_documents import MB
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory

LETTERS = b"a" * (78 * MB)
BROKEN = b"\xff" * (26 * MB)  # Read as 78 MB of U+FFFD.
HOST_REFUSED = "服务器地址格式不合法（需公网 IP 或域名）: "


def with_long(fields, key, long):
    """`fields` as JSON, and beside them `key` holding the raw bytes `long` as its text."""
    head = json.dumps(fields)[:-1] + (", " if fields else "")
    return (head + json.dumps(key) + ': "').encode() + long + b'"}'


def test_one_long_text_is_refused_or_kept_within_a_bound(platform):
    port = free_port()  # Nothing listens there: what the platform sends its engine is refused.
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    options = os.environ.get("ASAN_OPTIONS", "")
    platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    owner = Owner(platform.start().url, "ann@example.com", "owner-password")
    project = owner.found_project(port)
    company = owner.get(f"/projects/{project}")["company_id"]
    conversation = owner.post("/chat/conversations", title="t")["id"]
    department = owner.post(f"/companies/{company}/departments", name="d")["id"]
    member = owner.get(f"/companies/{company}/members")[0]["id"]
    secret = owner.get(f"/projects/{project}/instance/secret?reveal=1")["hmac_secret"]
    query = platform.database.query
    instance = f"SELECT ip, hmac_secret_enc <> '' FROM instances WHERE project_id = {project}"
    watched = {
        "conversations": "SELECT count(*), max(title), max(status) FROM conversations",
        "invitations": "SELECT count(*) FROM invitations",
        "instance": instance,
        "company": f"SELECT name, description, industry FROM companies WHERE id = {company}",
        "department": "SELECT name FROM departments",
        "member": f"SELECT role, status, employee_no, direction FROM members WHERE id = {member}",
        "project": f"SELECT name, type, status FROM projects WHERE id = {project}",
        "transactions": "SELECT count(*) FROM platform_transactions",
        "sessions": "SELECT count(*), count(revoked_at) FROM refresh_tokens",
    }
    unchanged = {table: (sql, query(sql)) for table, sql in watched.items()}
    assert query(instance) == [("127.0.0.1", True)]

    def too_long(key, most, unit="字符"):
        return (400, 1001, f"「{key}」长度不能超过 {most} 个{unit}")

    cases = [
        ("POST", "/chat/conversations", {}, "project_id", BROKEN,
         (403, 3000, "项目标识无法解析为项目 ID，拒绝该项目对话"), "conversations"),
        ("POST", "/chat/conversations", {}, "scope", BROKEN, too_long("scope", 32),
         "conversations"),
        ("PUT", f"/chat/conversations/{conversation}", {}, "title", BROKEN, too_long("title", 200),
         "conversations"),
        ("PUT", f"/chat/conversations/{conversation}", {}, "status", BROKEN,
         too_long("status", 32), "conversations"),
        ("POST", "/invitations/accept", {}, "code", LETTERS, (404, 4000, "邀请码无效"),
         "invitations"),
        ("POST", "/invitations/accept", {}, "code", BROKEN, (404, 4000, "邀请码无效"),
         "invitations"),
        ("PUT", f"/projects/{project}/instance", {}, "ip", LETTERS,
         (400, 1001, HOST_REFUSED + "a" * 64 + "..."), "instance"),
        ("PUT", f"/projects/{project}/instance", {}, "ip", BROKEN,
         (400, 1001, HOST_REFUSED + "\ufffd" * 64 + "..."), "instance"),
        ("PUT", f"/projects/{project}/instance/secret", {}, "hmac_secret", LETTERS,
         too_long("hmac_secret", 356, "字节"), "instance"),
        ("PUT", f"/companies/{company}", {}, "name", BROKEN,
         (400, 1002, "「名称」长度不能超过 128 个字符"), "company"),
        ("PUT", f"/companies/{company}", {}, "industry", BROKEN,
         (400, 1002, "「行业」长度不能超过 64 个字符"), "company"),
        ("PUT", f"/companies/{company}/departments/{department}", {}, "name", BROKEN,
         (400, 1002, "「名称」长度不能超过 128 个字符"), "department"),
        ("PUT", f"/companies/{company}/members/{member}", {}, "role", BROKEN,
         (400, 1002, "「角色」取值不在允许范围内（可选：super_admin / admin / member / ai_agent）"),
         "member"),
        ("PUT", f"/companies/{company}/members/{member}", {}, "employee_no", LETTERS,
         too_long("employee_no", 64), "member"),
        ("PUT", f"/companies/{company}/members/{member}", {}, "direction", BROKEN,
         too_long("direction", 128), "member"),
        ("PUT", f"/projects/{project}", {}, "type", BROKEN,
         (400, 1002, "「类型」长度不能超过 64 个字符"), "project"),
        ("POST", f"/projects/{project}/status", {}, "action", BROKEN,
         (400, 1002, "「动作」取值不在允许范围内（可选：start / pause / resume / stop / complete）"),
         "project"),
        ("POST", "/ledger/recharge", {"amount": 1}, "reference", LETTERS,
         too_long("reference", 128), "transactions"),
        ("POST", "/ledger/consume", {"amount": 1}, "category", LETTERS,
         (400, 1000, "非法的消费类别: " + "a" * 64 + "..."), "transactions"),
        ("POST", "/auth/refresh", {}, "refresh_token", BROKEN, (401, 2001, "Token 无效"),
         "sessions"),
        ("POST", "/auth/logout", {}, "refresh_token", BROKEN,
         (401, 2001, "不是合法的 refresh token"), "sessions"),
    ]
    headers = {"Authorization": f"Bearer {owner.token}"}
    answered, rises = [], {}
    for method, path, fields, key, long, expected, table in cases:
        body = with_long(fields, key, long)
        answer, rise = post_measured(platform, path, body, headers=headers, method=method)
        reply = answer.json()
        case = f"{method} {path} {key} {len(long) // MB} MB"
        answered.append((case, (answer.status_code, reply["code"], reply["message"])))
        assert (case, expected) == answered[-1]
        sql, rows = unchanged[table]
        assert query(sql) == rows, case
        if rise >= bound(body):
            rises[case] = rise / MB
    # A tool that no list holds, named at length, is refused naming it cut.
    body = (b'{"tool_calls": [{"id": "c", "type": "function", "function": {"name": "' + BROKEN
            + b'", "arguments": "{}"}}]}')
    path = f"/chat/conversations/{conversation}/tools/execute"
    answer, rise = post_measured(platform, path, body, headers=headers)
    reply = answer.json()
    assert (answer.status_code, reply["code"], reply["message"]) == (
        403, 3000, '工具 "' + "\ufffd" * 64 + '..." 不在可调用白名单内')
    if rise >= bound(body):
        rises[path] = rise / MB
    assert rises == {}, "past the bound, in MB"
    assert owner.get(f"/projects/{project}/instance/secret?reveal=1")["hmac_secret"] == secret

    # A secret as long as its column holds once encrypted is kept, and a long address that the
    # guard does not judge is neither registered nor copied on the way.
    longest = "s" * 356
    owner.call("PUT", f"/projects/{project}/instance/secret", {"hmac_secret": longest})
    assert owner.get(f"/projects/{project}/instance/secret?reveal=1")["hmac_secret"] == longest
    body = with_long({"name": "p2"}, "server_ip", BROKEN)
    answer, rise = post_measured(platform, f"/companies/{company}/projects", body, headers=headers)
    assert answer.json()["code"] == 0, answer.text[:200]
    created = answer.json()["data"]["id"]
    assert query(f"SELECT count(*) FROM instances WHERE project_id = {created}") == [(0,)]
    assert rise < bound(body), rise / MB


def test_a_long_text_of_a_member_is_kept_and_not_read_to_judge_a_change(platform):
    """78 MB of assignments and of permissions are kept as given; a later change of the member
    does not read them to judge who may make it."""
    owner = Owner(platform.start().url, "ann@example.com", "owner-password")
    company = owner.post("/companies", name="c")["id"]
    member = owner.get(f"/companies/{company}/members")[0]["id"]
    headers = {"Authorization": f"Bearer {owner.token}"}
    path = f"/companies/{company}/members/{member}"
    rises = {}
    for key in ["assignments", "permissions"]:
        body = with_long({}, key, LETTERS)
        answer, rise = post_measured(platform, path, body, headers=headers, method="PUT")
        assert (answer.status_code, answer.json()["code"]) == (200, 0), answer.text[:200]
        stored = platform.database.query(f"SELECT length({key}) FROM members WHERE id = {member}")
        assert stored == [(len(LETTERS),)], key
        if rise >= bound(body):
            rises[key] = rise / MB
    body = json.dumps({"direction": "north"}).encode()
    answer, rise = post_measured(platform, path, body, headers=headers, method="PUT")
    assert (answer.status_code, answer.json()["code"]) == (200, 0), answer.text[:200]
    if rise >= 64 * MB:
        rises["direction"] = rise / MB
    assert rises == {}, "past the bound, in MB"


def test_a_list_of_members_with_long_texts_costs_the_platform_a_bound(platform):
    """Eight members of 30 MB of assignments and permissions each, as a company's admins may give
    them: the list of some 240 MB is sent a member at a time."""
    owner = Owner(platform.start().url, "ann@example.com", "owner-password")
    company = owner.post("/companies", name="c")["id"]
    text = 15 * MB
    for n in range(8):
        [(user,)] = platform.database.query(
            "INSERT INTO users (email, password_hash, name, created_at, updated_at) VALUES"
            " (%s, 'x', %s, now(), now()) RETURNING id", f"m{n}@example.com", f"m{n}")
        platform.database.query(
            "INSERT INTO members (company_id, user_id, assignments, permissions, joined_at,"
            " created_at, updated_at) VALUES (%s, %s, repeat('a', %s), repeat('p', %s),"
            " now() + %s * interval '1 second', now(), now())", company, user, text, text, n)
    headers = {"Authorization": f"Bearer {owner.token}"}
    answer, rise = post_measured(platform, f"/companies/{company}/members", None, headers=headers,
                                 method="GET")
    assert (answer.status_code, answer.json()["code"]) == (200, 0), answer.text[:200]
    members = answer.json()["data"]
    assert [member["name"] for member in members[1:]] == [f"m{n}" for n in range(8)]
    assert {(member["assignments"], member["permissions"]) for member in members[1:]} == {
        ("a" * text, "p" * text)}
    assert members[0]["email"] == "ann@example.com" and "assignments" not in members[0]
    assert rise < 400 * MB, (rise / MB, len(answer.content) / MB)


def test_a_long_text_of_a_report_or_an_audit_entry_is_refused_within_a_bound(platform):
    """What a project's engine reports, signed with its secret, and what a platform administrator
    enters: a text too long for its column is refused before it is copied on, and nothing is kept."""
    port = free_port()
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    url = platform.start().url
    owner = Owner(url, "ann@example.com", "owner-password")
    project = owner.found_project(port)
    secret = owner.get(f"/projects/{project}/instance/secret?reveal=1")["hmac_secret"]
    platform.database.query("UPDATE users SET is_super_admin = true")
    admin = {"Authorization": "Bearer " + Owner(url, "ann@example.com", "owner-password").token}
    instance = platform.database.query("SELECT id FROM instances")[0][0]

    def signed(body, n):
        stamp = str(time.time_ns() // 1_000_000 + n)
        return {"X-Project-ID": str(project), "X-Timestamp": stamp,
                "X-Signature": sign(secret, stamp.encode(), body)}

    item = {"report_ref": "r1", "report_type": "t", "title": "x", "summary": "s"}
    cases = [
        ("/billing/report", with_long({}, "report_id", BROKEN), signed,
         "「report_id」长度不能超过 64 个字符", "token_billing_reports"),
        ("/governance/report", b'{"items": [' + with_long(item, "severity", BROKEN) + b"]}",
         signed, "「severity」长度不能超过 16 个字符", "governance_audit_reports"),
        ("/admin/prompts", with_long({"user_id": 1, "content": "c"}, "role", BROKEN),
         lambda body, n: admin, "「role」长度不能超过 16 个字符", "prompt_audit_logs"),
        ("/admin/instances/heartbeat",
         with_long({"instance_id": instance, "project_id": project}, "status", BROKEN),
         lambda body, n: admin, "「status」长度不能超过 16 个字符", "instance_heartbeats"),
    ]
    rises = {}
    for n, (path, body, headers_of, message, table) in enumerate(cases):
        kept = platform.database.query(f"SELECT count(*) FROM {table}")
        answer, rise = post_measured(platform, path, body, headers=headers_of(body, n))
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (400, 1001, message)
        assert platform.database.query(f"SELECT count(*) FROM {table}") == kept, path
        if rise >= bound(body):
            rises[path] = rise / MB
    assert rises == {}, "past the bound, in MB"
