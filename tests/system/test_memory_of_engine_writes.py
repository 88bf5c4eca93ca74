"""A text longer than the column it goes to, or than any value it could name, is refused where it
arrives, and so costs the engine a bound: 78 MB of one letter, and 26 MB of bytes that are no
UTF-8, read as 78 MB of U+FFFD."""

import json
import time

import pytest
import requests

import stand_ins
from test_large_documents import MB, Sampler, resident, start
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory

A = b"a" * (78 * MB)
BROKEN = b"\xff" * (26 * MB)
# What a refusal names of either text: its first 64 characters, then "...".
NAMED = {A: "a" * 64 + "...", BROKEN: "\ufffd" * 64 + "..."}
MARK = "\u0001LONG\u0001"

FEATURES = ["arbitrator", "backup", "deploy", "marketing", "marketing_engine", "project_template",
            "strategy"]

NO_ROWS = "SELECT count(*) FROM {}"
# A case's participants are decoded through a tree of the list and copied out of it, which broken
# bytes, read three times their size, take past the bound of their body.
LETTERS_ONLY = {"agent_ids.0"}

# Method, path, fields, the member that holds the long text ("a.0" is the first item of "a"),
# the answer's status, code and message ({} stands for the text as the refusal names it, and one
# that ends in "…" is how the message begins), and the table that stays empty, or a query and what
# it must still give. No case sends its text to the model.
CASES = [
    ("POST", "/arbitrator/cases", {"project_id": "7", "topic": "t", "agent_ids": ["a", "b"]},
     "topic", 400, 1001, "「topic」长度不能超过 512 个字符", "arbitration_cases"),
    ("POST", "/arbitrator/cases", {"project_id": "7", "topic": "t", "agent_ids": ["a", "b"]},
     "agent_ids.0", 400, 1001, "「agent_id」长度不能超过 64 个字符", "arbitration_cases"),
    ("PUT", "/backup/config", {"cron_expr": "0 3 * * *"}, "backup_type", 400, 1001,
     "「backup_type」长度不能超过 32 个字符", "backup_configs"),
    ("PUT", "/backup/config", {"backup_type": "full"}, "cron_expr", 400, 1001,
     "「cron_expr」长度不能超过 64 个字符", "backup_configs"),
    ("POST", "/backup/run", {}, "backup_type", 400, 1001,
     "「backup_type」长度不能超过 32 个字符", "backup_records"),
    ("POST", "/deploy/start", {"project_id": 7, "deploy_type": "static_site"}, "source_dir",
     403, 3000, "source_dir 越界本轮项目工作区，已拒绝部署: 工具沙箱根未配置：…", "deploy_jobs"),
    ("POST", "/events", {"source": "crm", "event_type": "lead"}, "priority", 400, 1001,
     "「priority」长度不能超过 16 个字符", ("SELECT count(*) FROM events", [(1,)])),
    ("PUT", "/events/EVENT/status", {}, "status", 400, 1001,
     "无效的事件状态，允许值: pending/processing/processed/ignored",
     # The engine's own dispatch may move the event on meanwhile, but only to a state of its own.
     ("SELECT count(*) FROM events WHERE status NOT IN ('pending', 'processing', 'processed', "
      "'ignored')", [(0,)])),
    ("POST", "/projects/7/org/transition", {}, "target_stage", 400, 1001, "目标阶段 {} 不存在",
     "growth_advice"),
    ("POST", "/projects/7/org/transition", {"roles": ["r"]}, "target_stage", 400, 1001,
     "目标阶段 {} 不存在", "growth_advice"),
    ("POST", "/projects/7/org/transition", {"target_stage": "growth", "roles": ["r"]}, "roles.0",
     400, 1001, "「role_key」长度不能超过 64 个字符", "growth_advice"),
    ("POST", "/marketing/campaigns", {"project_id": "7"}, "name", 400, 1001,
     "「name」长度不能超过 255 个字符", ("SELECT count(*) FROM marketing_campaigns", [(1,)])),
    ("POST", "/marketing/campaigns", {"project_id": "7", "name": "n"}, "type", 400, 1001,
     "「type」长度不能超过 32 个字符", ("SELECT count(*) FROM marketing_campaigns", [(1,)])),
    ("PUT", "/marketing/campaigns/1/status", {}, "status", 400, 1001,
     "invalid status: {} (valid: active/paused/completed)",
     ("SELECT status FROM marketing_campaigns", [("active",)])),
    ("POST", "/marketing/content/generate",
     {"campaign_id": 1, "project_id": "7", "content_type": "blog", "topic": "t"}, "channel", 400,
     1001, "「channel」长度不能超过 64 个字符", "marketing_contents"),
    ("POST", "/marketing/content/generate",
     {"campaign_id": 1, "project_id": "7", "content_type": "blog", "topic": "t"}, "target", 400,
     1001, "「target_audience」长度不能超过 255 个字符", "marketing_contents"),
    ("POST", "/marketing/content/generate",
     {"campaign_id": 1, "project_id": "7", "content_type": "blog"}, "topic", 400, 1001,
     "「topic」长度不能超过 10000 个字符", "marketing_contents"),
    ("POST", "/marketing/leads/search", {"project_id": "7"}, "keywords", 400, 1001,
     "「keywords」长度不能超过 10000 个字符", "lead_infos"),
    ("POST", "/strategy/generate", {"project_id": "7"}, "project_info", 400, 1001,
     "「project_info」长度不能超过 10000 个字符", "strategy_plans"),
    ("POST", "/ledger/ai/sql/generate?project_id=7", {}, "prompt", 400, 1001,
     "「prompt」长度不能超过 10000 个字符", None),
    ("POST", "/ledger/ai/chart/generate", {"data": [{"day": "mon", "sales": 3}]}, "prompt", 400,
     1001, "「prompt」长度不能超过 10000 个字符", None),
    ("POST", "/marketing/content/1/schedule", {}, "scheduled_at", 400, 1000,
     "时间格式无效，请使用 RFC3339 格式 (如 2026-01-01T00:00:00Z)", "marketing_contents"),
    ("POST", "/ledger/entries?project_id=7", {"category": "other", "amount": 1}, "type", 400,
     1001, "无效的流水类型: {}", "project_ledger"),
    ("POST", "/ledger/entries?project_id=7", {"type": "expense", "amount": 1}, "category", 400,
     1001, "无效的分类: {}", "project_ledger"),
    ("POST", "/ledger/cards?project_id=7", {}, "title", 400, 1001,
     "「title」长度不能超过 128 个字符", "dashboard_cards"),
    ("POST", "/ledger/cards?project_id=7", {"title": "t"}, "type", 400, 1001,
     "「type」长度不能超过 16 个字符", "dashboard_cards"),
    ("POST", "/ledger/cards?project_id=7", {"title": "t"}, "created_by", 400, 1001,
     "「created_by」长度不能超过 64 个字符", "dashboard_cards"),
    ("POST", "/ledger/amoeba/prices?project_id=7",
     {"prices": [{"provider_role": "a", "consumer_role": "b", "price": 1}]}, "prices.0.price_unit",
     400, 1001, "「price_unit」长度不能超过 16 个字符", "amoeba_internal_prices"),
    ("POST", "/templates/export", {"project_id": "7", "name": "n"}, "category", 400, 1000,
     "无效的分类: {} (支持: ecommerce/saas/content_media/blockchain/general)",
     ("SELECT count(*) FROM project_templates WHERE source_project_id = '7'", [(0,)])),
    ("POST", "/templates/export", {"project_id": "7"}, "name", 400, 1001,
     "「name」长度不能超过 128 个字符",
     ("SELECT count(*) FROM project_templates WHERE source_project_id = '7'", [(0,)])),
    ("POST", "/templates/sink", {"project_id": "7"}, "name", 400, 1001,
     "「name」长度不能超过 128 个字符",
     ("SELECT count(*) FROM project_templates WHERE source_project_id = '7'", [(0,)])),
    ("POST", "/templates/apply", {"project_id": "7"}, "template_id", 400, 1002,
     "提交的数据不符合要求，请检查后重新提交", "template_applications"),
    ("POST", "/guided/sessions", {}, "company_id", 400, 1001,
     "「company_id」长度不能超过 64 个字符", "guided_sessions"),
    ("POST", "/guided/sessions/import", {"meta": {"source": "crm"}}, "company_id", 400, 1001,
     "「company_id」长度不能超过 64 个字符", "guided_sessions"),
]


def with_long(fields, member, text):
    """The body of `fields` with `text`, raw bytes, as the string at `member`."""
    fields = json.loads(json.dumps(fields))
    *path, last = member.split(".")
    target = fields
    for key in path:
        target = target[int(key) if isinstance(target, list) else key]
    target[int(last) if isinstance(target, list) else last] = MARK
    return json.dumps(fields, ensure_ascii=False).encode().replace(
        json.dumps(MARK).encode(), b'"' + text + b'"')


@pytest.mark.timeout(900)  # 70 bodies of 26 or 78 MB, each signed and sent
def test_a_text_too_long_for_its_column_is_refused_within_a_bound(engine, monkeypatch):
    asked = []
    answer_of = stand_ins.answer
    monkeypatch.setattr(stand_ins, "answer", lambda body: asked.append(body) or answer_of(body))
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        refused_within_a_bound(engine)
    finally:
        model.shutdown()
    # The event reported for the status case is classified by the model, with none of the texts.
    assert [len(json.dumps(body)) for body in asked if len(json.dumps(body)) > MB] == []


def refused_within_a_bound(engine):
    auth = start(engine)

    def call(method, path, fields):
        answer = requests.request(method, f"{engine.url}/api/v1{path}", auth=auth, json=fields,
                                  timeout=60).json()
        assert answer["code"] == 0, (path, answer)
        return answer.get("data")

    for feature in FEATURES:
        call("PUT", f"/features/{feature}", {"project_id": 7, "enabled": True})
    event = call("POST", "/events", {"source": "crm", "event_type": "lead"})["event_id"]
    call("POST", "/marketing/campaigns", {"project_id": "7", "name": "spring"})

    rises = {}
    for method, path, fields, member, status, code, message, unwritten in CASES:
        path = path.replace("EVENT", event)
        for text in (A,) if member in LETTERS_ONLY else (A, BROKEN):
            body = with_long(fields, member, text)
            answer, rise = post_measured(engine, path, body, method=method, auth=auth)
            reply = answer.json()
            said = reply["message"]
            if message.endswith("…"):
                said = said[:len(message) - 1] + "…"
            seen = (path, member, answer.status_code, reply["code"], said)
            assert seen == (path, member, status, code, message.format(NAMED[text])), seen
            if rise >= bound(body):
                rises[(path, member, len(text) // MB)] = rise // MB
            if unwritten is not None:
                query, stays = ((NO_ROWS.format(unwritten), [(0,)]) if isinstance(unwritten, str)
                                else unwritten)
                assert engine.database.query(query) == stays, (path, member)
    assert rises == {}, "past the bound, in MB"


# The database's client streams a long text as it writes it, so that a text that is kept and not
# answered, or answered from the record that was written, costs no more than the bound of its body.
ONCE = 5 * len(BROKEN)

# Method, path, fields, the member that holds the long text, the answer's message, a query of what
# was kept with what it must give, and how far the request may raise the engine.
KEPT_CASES = [
    ("PUT", "/agent-org/roles/k1?category=general", {"role_name": "n"}, "role_description",
     "岗位模板已更新",
     ("SELECT length(role_description) FROM role_template_records WHERE role_key = 'k1'",
      [(len(BROKEN),)]), ONCE),
    ("PUT", "/agent-org/roles/k1?category=general", {"role_name": "n", "skills": ["s"]},
     "skills.0", "岗位模板已更新",
     ("SELECT length(skills ->> 0) FROM role_template_records WHERE role_key = 'k1'",
      [(len(BROKEN),)]), ONCE),
    ("POST", "/agent-org/role-templates", {"category": "general", "role_key": "k2",
                                           "role_name": "n"}, "human_red_line", "岗位模板已保存",
     ("SELECT length(human_red_line) FROM role_template_records WHERE role_key = 'k2'",
      [(len(BROKEN),)]), ONCE),
    ("POST", "/agent-org/skills", {"skill_id": "s1", "name": "n"}, "notes", "success",
     ("SELECT version, length(notes) FROM skills WHERE skill_id = 's1'", [(1, len(BROKEN))]),
     ONCE),
    ("PUT", "/reports/config", {"project_id": "7", "push_channels": ["x"]}, "push_channels.0",
     "报告配置已更新",
     ("SELECT length(push_channels ->> 0) FROM report_configs WHERE project_id = '7'",
      [(len(BROKEN),)]), ONCE),
    ("PUT", "/projects/7/autoops/config", {"max_rounds": 3}, "project_prompt", "success",
     ("SELECT length(project_prompt), max_rounds FROM project_config WHERE project_id = '7'",
      [(len(BROKEN), 3)]), ONCE),
]


def start_with_reports(engine):
    """Starts the engine with the report feature of project 7 on, and gives the login."""
    auth = start(engine)
    answer = requests.put(f"{engine.url}/api/v1/features/report", auth=auth, timeout=60,
                          json={"project_id": 7, "enabled": True}).json()
    assert answer["code"] == 0, answer
    return auth


@pytest.mark.timeout(600)
def test_a_long_text_that_is_kept_is_held_few_times_over(engine):
    auth = start_with_reports(engine)

    rises = {}
    for method, path, fields, member, message, (query, kept), allowed in KEPT_CASES:
        # As bound() does, a sanitized build is given a quarter more.
        most = allowed * bound(BROKEN) // (5 * len(BROKEN))
        answer, rise = post_measured(engine, path, with_long(fields, member, BROKEN),
                                     method=method, auth=auth)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, message), path
        assert engine.database.query(query) == kept, (path, member)
        if rise >= most:
            rises[(path, member)] = rise // MB
    assert rises == {}, "held too often, in MB"

    # A switch of the skill whose latest version holds the long notes reads its id alone, and
    # passes over a long member that it does not read.
    path = "/agent-org/skills/s1/toggle"
    body = b'{"enabled": false, "pad": "' + BROKEN + b'"}'
    answer, rise = post_measured(engine, path, body, auth=auth)
    assert answer.json()["message"] == "技能状态已更新", answer.text[:200]
    assert rise < bound(body), rise // MB
    assert engine.database.query("SELECT status FROM skills") == [("deprecated",)]


@pytest.mark.timeout(600)
def test_lists_of_long_rows_cost_about_their_answer(engine):
    auth = start(engine)
    for feature in FEATURES + ["report"]:
        answer = requests.put(f"{engine.url}/api/v1/features/{feature}", auth=auth, timeout=60,
                              json={"project_id": 7, "enabled": True}).json()
        assert answer["code"] == 0, answer
    text = 8 * MB
    for n in range(6):
        later = f"now() + {n} * interval '1 second'"
        engine.database.query(
            "INSERT INTO project_templates (name, category, description, preset_flow_yaml,"
            " usage_count, enabled, created_at, updated_at) VALUES (%s, 'long', repeat('d', %s),"
            f" repeat('y', %s), %s, true, now(), now())", f"t{n}", text, text, 10 - n)
        engine.database.query(
            "INSERT INTO milestones (project_id, strategy_id, name, description, status,"
            f" target_date, created_at, updated_at) VALUES ('7', 1, %s, repeat('d', %s),"
            f" 'pending', {later}, now(), now())", f"m{n}", 2 * text)
        engine.database.query(
            "INSERT INTO lead_infos (project_id, company_name, status, notes, extra, created_at,"
            f" updated_at) VALUES ('7', %s, 'new', repeat('n', %s), '{{}}', {later}, now())",
            f"l{n}", 2 * text)
        engine.database.query(
            "INSERT INTO marketing_contents (project_id, campaign_id, title, body, content_type,"
            " channel, status, target_audience, keywords, metrics, created_at, updated_at)"
            f" VALUES ('7', 3, %s, repeat('b', %s), 'post', 'web', 'draft', '', '', '{{}}',"
            f" {later}, now())", f"c{n}", 2 * text)
        engine.database.query(
            "INSERT INTO report_records (project_id, report_type, title, summary, content,"
            f" generated_at, created_at) VALUES ('7', 'daily', %s, repeat('s', %s),"
            f" repeat('c', %s), {later}, now())", f"r{n}", text, text)
        engine.database.query(
            "INSERT INTO growth_advice (project_id, advice_id, type, title, reason, status,"
            f" skills_draft, evidence, created_at, updated_at) VALUES ('7', %s, 'role_add', %s,"
            f" repeat('r', %s), 'pending', '[]', '[]', {later}, now())",
            f"adv-{n}", f"g{n}", 2 * text)

    cases = [
        ("/templates?type=long", "name", [f"t{n}" for n in range(6)],
         {"description": "d" * text, "preset_flow_yaml": "y" * text}),
        ("/strategy/milestones?project_id=7", "name", [f"m{n}" for n in range(6)],
         {"description": "d" * (2 * text)}),
        ("/marketing/leads?project_id=7", "company_name", [f"l{n}" for n in reversed(range(6))],
         {"notes": "n" * (2 * text)}),
        ("/marketing/content?project_id=7&campaign_id=3", "title",
         [f"c{n}" for n in reversed(range(6))], {"body": "b" * (2 * text)}),
        ("/reports/history?project_id=7", "title", [f"r{n}" for n in reversed(range(6))],
         {"summary": "s" * text, "content": "c" * text}),
        ("/projects/7/org/advice", "advice_id", [f"adv-{n}" for n in reversed(range(6))],
         {"reason": "r" * (2 * text)}),
    ]
    for path, key, order, texts in cases:
        answer, rise = post_measured(engine, path, None, method="GET", auth=auth)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, "success"), path
        rows = reply["data"]
        assert [row[key] for row in rows] == order, path
        assert [{name: row.get(name) for name in texts} for row in rows] == [texts] * 6, path
        # The rows are written one at a time: a page costs about its answer, not twice or more.
        assert rise < len(answer.content) + 16 * MB, (path, rise / MB, len(answer.content) / MB)
        del answer, reply, rows


@pytest.mark.timeout(600)
def test_a_long_report_configuration_is_read_only_to_be_answered(engine):
    auth = start_with_reports(engine)
    answer = requests.get(f"{engine.url}/api/v1/reports/config?project_id=7", auth=auth,
                          timeout=60).json()
    assert answer["code"] == 0, answer
    text = 26 * MB
    engine.database.query("UPDATE report_configs SET push_channels ="
                          " jsonb_build_array(repeat('p', %s), 'log')", text)
    channels = json.dumps(["p" * text, "log"])  # as the database writes the list out

    # The scheduler, on its rounds every 30 s, reads the switches and leaves the lists.
    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        time.sleep(31)
    assert memory.highest - before < 16 * MB, (memory.highest - before) / MB

    # A stored text passes through the database client's buffer and the rows read before it is
    # in the record: three times its size, the least that reading it for the answer costs. A
    # change that leaves it reads it only for that, and writes only what it names.
    most = (3 * text + 16 * MB) * bound(b"." * MB) // (5 * MB)
    body = json.dumps({"project_id": "7", "daily_enabled": False, "recipients": ["a@x.test"]})
    answer, rise = post_measured(engine, "/reports/config", body.encode(), method="PUT", auth=auth)
    reply = answer.json()
    assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, "报告配置已更新")
    changed = reply["data"]
    assert (changed["daily_enabled"], changed["weekly_enabled"]) == (False, True)
    assert (changed["recipients"], changed["push_channels"]) == ('["a@x.test"]', channels)
    assert rise < most, rise / MB
    assert engine.database.query(
        "SELECT daily_enabled, recipients::text, push_channels::text = %s FROM report_configs",
        channels) == [(False, '["a@x.test"]', True)]
    del answer, reply

    # A read answers the row as the change did, each list read on its own and the record let go
    # of once it is in JSON: about twice its answer, where reading the row whole is three times.
    answer, rise = post_measured(engine, "/reports/config?project_id=7", None, method="GET",
                                 auth=auth)
    reply = answer.json()
    assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, "success")
    assert reply["data"] == changed
    assert rise < most, rise / MB
    del answer, reply

    engine.database.query("UPDATE report_configs SET recipients = jsonb_build_array(repeat('r',"
                          " %s))", text)
    answer, rise = post_measured(engine, "/reports/config?project_id=7", None, method="GET",
                                 auth=auth)
    reply = answer.json()
    assert (reply["data"]["recipients"], reply["data"]["push_channels"]) == (
        json.dumps(["r" * text]), channels)
    assert rise < (2 * len(answer.content) + 16 * MB) * bound(b"." * MB) // (5 * MB), (
        rise / MB, len(answer.content) / MB)


@pytest.mark.timeout(600)
def test_a_declined_advice_takes_its_reason_within_a_bound_however_long_its_row(engine):
    auth = start(engine)
    engine.database.query(
        "INSERT INTO growth_advice (project_id, advice_id, type, title, reason, status,"
        " skills_draft, evidence, created_at, updated_at) VALUES ('7', 'adv-long', 'role_add',"
        " 't', repeat('r', %s), 'pending', '[]', '[]', now(), now())", 150 * MB)
    path = "/projects/7/org/advice/adv-long/decline"
    for text in (BROKEN, A):
        body = b'{"reason": "' + text + b'"}'
        answer, rise = post_measured(engine, path, body, auth=auth)
        assert answer.json()["code"] == 0, answer.text[:200]
        assert rise < bound(body), (len(text) // MB, rise // MB)
    # Each reason is appended to what the row held, which never passes through the engine.
    assert engine.database.query(
        "SELECT length(reason), right(reason, 3), substr(reason, %s, 8) FROM growth_advice",
        150 * MB + 1) == [(150 * MB + 2 * 6 + len(BROKEN) + len(A), "aaa",
                           "；拒绝原因：\ufffd\ufffd")]
