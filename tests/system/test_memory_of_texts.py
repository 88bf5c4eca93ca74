"""One long text that a route stores, answers or parses costs the engine a bound."""

import json

import pytest

from test_large_documents import MB, start
from test_request_memory import post_measured

pytestmark = pytest.mark.memory


def test_one_long_stored_text_is_kept_answered_or_refused_within_a_bound(engine):
    """78 MB of minutes imported and answered whole, of a project's prompt, and of a flow's YAML
    that does not parse: each costs the engine no more than a few times the text."""
    auth = start(engine)
    long = "记" + "x" * (78 * MB)
    cases = [
        ("POST", "/projects/7/meetings/import-text", {"title": "周会", "content": long}, 200, 0,
         "SELECT length(raw_content), source_type FROM meetings", [(len(long), "paste")]),
        ("PUT", "/projects/7/autoops/config", {"project_prompt": long, "max_rounds": 3}, 200, 0,
         "SELECT length(project_prompt), max_rounds FROM project_config WHERE project_id = '7'",
         [(len(long), 3)]),
        ("POST", "/flow/definitions", {"name": "f", "yaml_content": long}, 400, 1001,
         "SELECT count(*) FROM flow_definitions", [(0,)]),
    ]
    for method, path, fields, status, code, stored, expected in cases:
        body = json.dumps(fields).encode()
        answer, rise = post_measured(engine, path, body, method=method, auth=auth)
        assert (answer.status_code, answer.json()["code"]) == (status, code), answer.text[:300]
        assert rise < min(400 * MB, 5 * len(body)), (path, rise / MB)
        assert engine.database.query(stored) == expected, path

        data = answer.json().get("data")
        if path.endswith("import-text"):
            assert (data["raw_content"], data["title"], data["status"]) == (long, "周会", "pending")
        elif path.endswith("config"):
            assert data == {"project_id": "7", "updated": True}
        else:
            assert answer.json()["message"] == (
                "解析流程定义失败: yaml unmarshal: yaml-cpp: error at line 1, column 1: "
                "expected a mapping")
