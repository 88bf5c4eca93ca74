"""Long minutes analysed by a model, and a share link with a long description that visitors
question: each costs the engine a bound."""

import hashlib
import http.server
import json
import threading

import pytest
import requests

import stand_ins
from programs import eventually
from test_large_documents import MB, Sampler, resident, start
from test_request_memory import post_measured

pytestmark = pytest.mark.memory

ANALYSIS = {"title": "周会纪要", "summary": "定下了发布日期", "participants": ["甲", "乙"],
            "decisions": ["周五发布"],
            "action_items": [{"content": "写发布说明", "assignee": "乙", "deadline": "2025-03-31"}]}


class Analyst(http.server.ThreadingHTTPServer):
    """A model on loopback that answers every chat with ANALYSIS, and keeps the last message of
    each call that it was sent."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), _Analysis)
        self.asked = []
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def settings(self):
        return stand_ins.Model.settings_at(self.server_port)


class _Analysis(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        self.server.asked.append(body["messages"][-1]["content"])
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        choice = {"index": 0, "delta": {"content": json.dumps(ANALYSIS)}, "finish_reason": "stop"}
        for event in (json.dumps({"choices": [choice], "usage": stand_ins.USAGE}), "[DONE]"):
            self.wfile.write(f"data: {event}\n\n".encode())

    def log_message(self, *_):
        pass


def test_long_minutes_are_imported_and_analysed_within_a_bound(engine):
    """78 MB of minutes answered whole, while the analysis that the import starts reads them back
    and sends them to the model: the two together cost the engine no more than a few times the
    minutes."""
    model = Analyst()
    try:
        engine.settings["llm"] = model.settings()
        auth = start(engine)
        minutes = "记" + "x" * (78 * MB)
        body = json.dumps({"title": "周会", "content": minutes}).encode()
        finished = "SELECT status, title, summary FROM meetings"
        before = resident(engine.process)
        with Sampler(engine.process) as memory:
            answer = requests.post(f"{engine.url}/api/v1/projects/7/meetings/import-text",
                                   data=body, auth=auth, timeout=600)
            eventually(lambda: engine.database.query(finished)[0][0] in ("done", "error"), 120)
        assert answer.status_code == 200, answer.text[:300]
        data = answer.json()["data"]
        assert (data["raw_content"], data["title"], data["status"]) == (minutes, "周会", "pending")
        assert engine.database.query(finished) == [("done", "周会纪要", "定下了发布日期")]
        assert engine.database.query(
            "SELECT content, assignee, deadline::date::text FROM meeting_action_items") == [
                ("写发布说明", "乙", "2025-03-31")]
        [prompt] = model.asked
        assert prompt.startswith("请梳理以下会议记录，提取结构化信息。\n\n## 会议原始内容\n" + minutes
                                 + "\n\n## 输出要求\n"), prompt[:100]
        assert prompt.endswith("只输出 JSON。"), prompt[-100:]
        assert memory.highest - before < min(400 * MB, 5 * len(body)), (memory.highest - before) / MB
    finally:
        model.shutdown()


def test_a_visitors_question_costs_no_more_for_a_long_description(engine):
    """The share link's token is checked on every question, by anyone who has the link: it reads
    what it checks, not the link's description of 78 MB."""
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        start(engine)
        token = "t" * 43
        engine.database.query(
            "INSERT INTO share_configs (share_id, project_id, name, description, token_hash,"
            " kb_ids, enabled, created_at, updated_at)"
            " VALUES ('s1', '7', 'docs', repeat('d', %s), %s, '[]', true, now(), now())",
            78 * MB, hashlib.sha256(token.encode()).hexdigest())
        body = json.dumps({"session_id": "v1", "question": "几点开门？"}).encode()
        answer, rise = post_measured(engine, "/public/chat/stream", body,
                                     headers={"X-Share-Token": token})
        assert answer.status_code == 200, answer.text[:300]
        assert stand_ins.REPLY in answer.text and "event: done" in answer.text, answer.text[-300:]
        assert engine.database.query("SELECT share_id, question, status FROM share_usage_logs") == [
            ("s1", "几点开门？", "ok")]
        assert rise < 32 * MB, rise / MB
    finally:
        model.shutdown()
