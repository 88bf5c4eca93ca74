"""A flow's long definition, and a project's long goal, cost the engine a bound."""

import json

import requests

from test_large_documents import MB, start
from test_request_memory import post_measured

LONG = 78 * MB


def definition(description="上线", prompt="收尾"):
    return (f"name: 发布\ndescription: {description}\nnodes:\n"
            "- {id: build, type: execute, agent: dev, next: ship}\n"
            f"- id: ship\n  type: execute\n  agent: ops\n  description: {prompt}\n")


def test_a_long_goal_is_kept_within_a_bound(engine):
    auth = start(engine)
    body = json.dumps({"terminate_goal": "目" + "g" * LONG, "max_rounds": 3}).encode()
    answer, rise = post_measured(engine, "/projects/7/autoops/config", body, method="PUT",
                                 auth=auth)
    assert answer.json() == {"code": 0, "message": "success",
                             "data": {"project_id": "7", "updated": True}}, answer.text[:300]
    # Held no more often than a project's prompt is: about three times, not five.
    assert rise < 4 * len(body), rise / MB
    assert engine.database.query(
        "SELECT length(terminate_goal), max_rounds FROM project_config WHERE project_id = '7'"
    ) == [(1 + LONG, 3)]


def test_a_long_definition_is_saved_and_answered_within_a_bound(engine):
    """A definition whose flow's description, and then one whose step's, is 78 MB: each is stored
    and answered whole, as a later read answers it, within a few times its size. The second saves
    over the first."""
    auth = start(engine)
    flow_id = None
    for case, yaml in [("flow", definition(description="述" + "d" * LONG)),
                       ("step", definition(prompt="令" + "p" * LONG))]:
        fields = {"name": f"f-{case}", "description": "发布流程", "yaml_content": yaml}
        body = json.dumps(fields | ({"flow_id": flow_id} if flow_id else {})).encode()
        answer, rise = post_measured(engine, "/flow/definitions", body, auth=auth)
        assert (answer.status_code, answer.json()["code"]) == (200, 0), (case, answer.text[:300])
        assert rise < min(400 * MB, 5 * len(body)), (case, rise / MB)

        saved = answer.json()["data"]
        flow_id = flow_id or saved["flow_id"]
        assert (saved["flow_id"], saved["name"], saved["description"], saved["version"],
                saved["status"]) == (flow_id, f"f-{case}", "发布流程", 1, "draft"), case
        assert saved["yaml_content"] == yaml, case
        graph = json.loads(saved["nodes_json"])
        long = graph["description"] if case == "flow" else graph["nodes"]["ship"]["description"]
        assert len(long) == 1 + LONG and graph["order"] == ["build", "ship"], case
        read = requests.get(f"{engine.url}/api/v1/flow/definitions/{flow_id}", auth=auth,
                            timeout=600)
        assert read.json()["data"] == saved, case
        del answer, saved, graph, long, read
    assert engine.database.query(
        "SELECT count(*), max(length(yaml_content)) FROM flow_definitions") == [(1, len(yaml))]
