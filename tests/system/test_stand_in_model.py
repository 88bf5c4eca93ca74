"""The stand-in model that `scripts/run` starts without a model key, as the engine meets it."""

import json

import pytest
import requests

import stand_ins
from programs import eventually
from signing import Signed


@pytest.fixture
def model():
    server = stand_ins.Model()
    yield server
    server.shutdown()


def test_its_review_keeps_the_plan_and_passes(engine, model):
    engine.settings["llm"] = model.settings()
    engine.use_coding_agent(open(stand_ins.CODING_AGENT).read())
    engine.start()
    engine.database.query("INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
                          " VALUES ('guide', '7', true)")
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")
    for route, body in (("tasks", {"name": "写登录页", "done_when": "能用邮箱登录"}), ("start", {})):
        url = f"{engine.url}/api/v1/projects/7/autoops/{route}"
        requests.post(url, json=body, auth=auth, timeout=30).raise_for_status()

    # The judge passes the task, so that the next round reviews a plan that is all done.
    query = engine.database.query
    eventually(lambda: query("SELECT 1 FROM auto_ops_rounds WHERE mode = 'review'"
                             " AND status <> 'running'"), limit=120)
    [(status, error)] = query("SELECT status, COALESCE(error_msg, '') FROM auto_ops_rounds"
                              " WHERE mode = 'review' ORDER BY id LIMIT 1")
    assert (status, error) == ("done", "")
    assert query("SELECT name, finished FROM auto_ops_tasks") == [("写登录页", True)]


def prompt(*contents):
    return {"messages": [{"role": "user", "content": content} for content in contents]}


def test_it_answers_each_kind_of_call_as_the_engine_reads_it():
    review = "\n".join([
        "【Review 轮】", "### 时间片 (共 3 槽)", "- 槽 0: 写 (页) (t-1)", "- 槽 1: (空)",
        "- 槽 2: 旧 (gone)", "## 现有任务定义",
        "- " + json.dumps({"id": "t-1", "name": "A & <B>", "description": "", "priority": "P1",
                           "time_slice_weight": 3, "role_id": ""}, ensure_ascii=False),
        "- {not json}", "<schedule> …"])
    assert stand_ins.answer(prompt(review)) == (
        "<schedule><tasks><task><id>t-1</id><name>A &amp; &lt;B&gt;</name><priority>P1</priority>"
        "<time_slice_weight>3</time_slice_weight></task></tasks>"
        '<slots><slot index="0">t-1</slot></slots></schedule>')
    assert json.loads(stand_ins.answer(prompt("请输出严格 JSON：{\"verdict\": …}")))["verdict"] == "pass"
    chat = stand_ins.answer(prompt("登录页做到哪一步了？"))
    assert "替身" in chat and not chat.startswith("{")


def test_its_vectors_find_what_matches():
    def score(query, text):
        return sum(a * b for a, b in zip(stand_ins.embedding(query, 1024), stand_ins.embedding(text, 1024)))

    report = "# 周报\n本周完成了对账，下周核对发票。"
    assert stand_ins.embedding(report, 64) == stand_ins.embedding(report, 64)
    assert score(report, report) == pytest.approx(1)
    assert score("下周做什么？", report) > 0.5 > score("天气如何", report)
    assert score("invoice check", "check the invoice") > score("invoice check", "weather today")
