"""A body of many medium values, each of which costs the engine more than its bytes once read,
costs it no more than a bound; and a body of more values than a route's fields can use is refused
as too large, whatever the route says of a body that does not bind."""

import json

import pytest
import requests

from test_large_documents import MB, start
from test_request_memory import padded, post_measured

pytestmark = pytest.mark.memory


def texts(count, size):
    return [f"{n:0{size}d}" for n in range(count)]


def test_a_million_rules_of_a_projects_settings_cost_the_engine_a_bound(engine):
    auth = start(engine)
    rules = texts(1_000_000, 70)
    body = json.dumps({"red_channel_rules": rules}).encode()
    answer, rise = post_measured(engine, "/projects/7/autoops/config", body, auth=auth, method="PUT")
    assert answer.json() == {"code": 0, "message": "success",
                             "data": {"project_id": "7", "updated": True}}, answer.text[:200]
    assert rise < min(400 * MB, 5 * len(body)), rise / MB
    stored = engine.database.query(
        "SELECT red_channel_rules->>0, red_channel_rules->>999999, jsonb_array_length(red_channel_rules)"
        " FROM project_config WHERE project_id = '7'")
    assert stored == [(rules[0], rules[-1], 1_000_000)]


def test_a_body_of_more_values_than_a_route_reads_is_refused_as_too_large(engine):
    auth = start(engine)
    share = requests.post(f"{engine.url}/api/v1/shares", json={"name": "faq"}, auth=auth,
                          timeout=60).json()["data"]["token"]
    task = requests.post(f"{engine.url}/api/v1/projects/7/autoops/tasks", auth=auth, timeout=60,
                         json={"name": "plan", "priority": "P2"}).json()["data"]["task_id"]
    cases = [("/projects/7/meetings/import-text", {"auth": auth}),
             ("/research/tasks", {"auth": auth}),
             (f"/projects/7/autoops/tasks/{task}/plan/chat", {"auth": auth}),
             ("/public/chat/stream", {"headers": {"X-Share-Token": share}})]
    for path, arguments in cases:
        body = padded(39_000_000, content="x", topic="x", question="x", message="x")
        answer, rise = post_measured(engine, path, body, **arguments)
        assert (answer.status_code, answer.json()["code"]) == (413, 1001), (path, answer.text[:200])
        assert rise < 400 * MB, (path, rise / MB)
