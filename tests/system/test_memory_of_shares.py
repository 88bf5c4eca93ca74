"""A project's share links with long descriptions cost the engine a bound for each request."""

import json

import pytest
import requests

from test_large_documents import MB, Sampler, resident, start
from test_request_memory import post_measured

pytestmark = pytest.mark.memory


def get_measured(engine, path, **arguments):
    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        answer = requests.get(f"{engine.url}/api/v1{path}", timeout=600, **arguments)
    return answer, memory.highest - before


def test_a_long_description_is_kept_and_shown_to_visitors_within_a_bound(engine):
    auth = start(engine)
    description = "说明" * (78 * MB // len("说明".encode()))
    body = json.dumps({"name": "docs", "description": description}, ensure_ascii=False).encode()
    answer, rise = post_measured(engine, "/shares", body, auth=auth)
    assert answer.status_code == 200, answer.text[:200]
    made = answer.json()["data"]
    assert (made["config"]["name"], made["config"]["description"]) == ("docs", description)
    assert rise < min(400 * MB, 5 * len(body)), rise / MB

    # Anyone with the link may ask, many at once: each costs a few times the description at most.
    answer, rise = get_measured(engine, f"/public/shares/{made['token']}/meta")
    assert answer.status_code == 200, answer.text[:200]
    assert answer.json()["data"] == {"name": "docs", "description": description, "enabled": True}
    assert rise < 3.5 * len(description.encode()), rise / MB


def test_a_page_of_long_descriptions_costs_the_engine_a_bound(engine):
    auth = start(engine)
    for n in range(4):
        engine.database.query(
            "INSERT INTO share_configs (share_id, project_id, name, description, token_hash, enabled,"
            " created_at, updated_at) VALUES (%s, '7', %s, repeat('d', %s), %s, true,"
            " now() + %s * interval '1 second', now())",
            f"s{n}", f"s{n}", 60 * MB, f"{n:064d}", n)
    answer, rise = get_measured(engine, "/shares", auth=auth)
    assert answer.status_code == 200, answer.text[:200]
    page = answer.json()["data"]
    assert [share["share_id"] for share in page["list"]] == ["s3", "s2", "s1", "s0"]
    assert {share["description"] for share in page["list"]} == {"d" * (60 * MB)}
    assert (page["total"], page["page"], page["per_page"]) == (4, 1, 20)
    assert rise < 400 * MB, rise / MB
