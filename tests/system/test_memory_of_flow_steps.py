"""A flow definition of very many steps is refused before its document is built, within a bound."""

import json
import time

import pytest

from test_large_documents import MB, start
from test_request_memory import post_measured

pytestmark = pytest.mark.memory


def steps(count, description=None):
    """A flow of `count` waits, each leading to the next, each with `description` if one is
    given."""
    told = f", description: {description}" if description is not None else ""
    return "name: 长流程\nnodes:\n" + "".join(
        f"- {{id: s{n}, type: wait, on_complete: s{n + 1}{told}}}\n" for n in range(count - 1)
    ) + f"- {{id: s{count - 1}, type: wait{told}}}\n"


def post_definition(engine, yaml, auth):
    """Saves a definition of `yaml`, seeing the engine rise within the bound meanwhile, and gives
    the answer and the body's size."""
    body = json.dumps({"name": "f", "yaml_content": yaml}).encode()
    answer, rise = post_measured(engine, "/flow/definitions", body, auth=auth)
    assert rise < min(400 * MB, 5 * len(body)), rise / MB
    return answer, len(body)


def test_a_definition_of_a_million_steps_is_refused_within_a_bound(engine):
    auth = start(engine)
    answer, size = post_definition(engine, steps(1_600_000), auth)
    assert size > 72 * MB
    assert (answer.status_code, answer.json()["code"]) == (400, 1001), answer.text[:300]
    message = answer.json()["message"]
    assert message.startswith("解析流程定义失败: yaml unmarshal: yaml-cpp: error at line "), message
    assert message.endswith(": document contains more than 100000 entries"), message
    assert engine.database.query("SELECT count(*) FROM flow_definitions") == [(0,)]

    # A flow of thousands of steps, far more than any flow holds, is still saved.
    answer, _ = post_measured(engine, "/flow/definitions",
                              json.dumps({"name": "f", "yaml_content": steps(5000)}).encode(),
                              auth=auth)
    assert (answer.status_code, answer.json()["code"]) == (200, 0), answer.text[:300]
    assert len(json.loads(answer.json()["data"]["nodes_json"])["order"]) == 5000


def test_a_long_text_that_aliases_repeat_is_refused_within_a_bound(engine):
    """Each alias of a text would be one more copy of it through the graph, its summary and the row:
    fifteen copies, hundreds of megabytes. Refused first, it costs the engine a few times the text,
    with room for what a sanitized build's heap keeps beside."""
    auth = start(engine)
    text = "x" * (10 * MB)
    nodes = "".join(f"- {{id: s{n}, type: wait, on_complete: s{n + 1}, description: *d}}\n"
                    for n in range(15))
    yaml = f"description: &d {text}\nnodes:\n{nodes}- {{id: s15, type: wait}}\n"
    body = json.dumps({"name": "f", "yaml_content": yaml}).encode()
    answer, rise = post_measured(engine, "/flow/definitions", body, auth=auth)
    assert (answer.status_code, answer.json()["code"]) == (400, 1001), answer.text[:300]
    assert answer.json()["message"].endswith("document contains excessive aliasing")
    assert rise < 8 * len(text), rise / MB
    assert engine.database.query("SELECT count(*) FROM flow_definitions") == [(0,)]



def test_a_flow_of_many_long_steps_is_saved_within_a_bound(engine):
    """Thousands of steps, each with a text of its own: saved and answered whole, within a few times
    the definition."""
    auth = start(engine)
    text = "述" + "d" * 10_500
    yaml = steps(7000, text)
    answer, size = post_definition(engine, yaml, auth)
    assert size > 70 * MB
    assert (answer.status_code, answer.json()["code"]) == (200, 0), answer.text[:300]

    saved = answer.json()["data"]
    assert saved["yaml_content"] == yaml
    graph = json.loads(saved["nodes_json"])
    assert graph["order"] == [f"s{n}" for n in range(7000)]
    assert [graph["nodes"][f"s{n}"]["description"] for n in range(7000)] == [text] * 7000
    assert engine.database.query(
        "SELECT length(yaml_content), jsonb_array_length(nodes_json->'order') FROM flow_definitions"
    ) == [(len(yaml), 7000)]

    # An instance of it starts and takes a step, each reading the definition anew, within a few
    # times the definition, not the definition and its summary again.
    flow_id = saved["flow_id"]
    del answer, saved, graph
    answer, _ = post_measured(engine, f"/flow/definitions/{flow_id}/activate", b"{}", auth=auth)
    assert answer.json()["code"] == 0, answer.text[:300]
    started = json.dumps({"flow_id": flow_id, "project_id": "7", "task_id": "t1"}).encode()
    answer, rise = post_measured(engine, "/flow/instances", started, auth=auth)
    assert answer.json()["code"] == 0, answer.text[:300]
    assert answer.json()["data"]["current_node_id"] == "s0"
    assert rise < 4 * len(yaml), rise / MB
    step = json.dumps({"project_id": "7", "edge_kind": "on_complete"}).encode()
    instance = answer.json()["data"]["instance_id"]
    answer, rise = post_measured(engine, f"/flow/instances/{instance}/advance", step, auth=auth)
    assert answer.json()["data"]["current_node_id"] == "s1", answer.text[:300]
    assert rise < 4 * len(yaml), rise / MB


def test_a_dense_definition_costs_the_engine_a_bound(engine):
    """A short document of as many entries as a definition may hold costs the engine some
    megabytes: far more than its bytes, but under a hundred bytes an entry in the engine's own
    heap, where the YAML library's tree took nearly 500. The bound leaves room for what a sanitized
    build's heap keeps beside."""
    auth = start(engine)
    # Each comma of a mapping brings an empty key and value; each {} of the list is a step.
    for case, yaml in [("entries", "{" + "," * 49_990 + "}"),
                       ("steps", "nodes: [" + "{}," * 16_600 + "]")]:
        body = json.dumps({"name": "f", "yaml_content": yaml}).encode()
        assert len(body) < 50_100
        answer, rise = post_measured(engine, "/flow/definitions", body, auth=auth)
        assert (answer.status_code, answer.json()["code"]) == (400, 1001), (case, answer.text[:300])
        assert rise < 32 * MB, (case, rise / MB)
    assert engine.database.query("SELECT count(*) FROM flow_definitions") == [(0,)]


def test_a_wide_mapping_that_aliases_repeat_is_read_once(engine):
    """A mapping of tens of thousands of keys, named again by an alias for each of a step's
    conditions, is looked through once, not once for each alias and member read from it."""
    auth = start(engine)
    wide = "{" + "," * 25_000 + "when: 'true', next: b}"
    yaml = (f"shared: &w {wide}\nnodes:\n"
            f"- {{id: a, type: branch, conditions: [{', '.join(['*w'] * 25_000)}]}}\n"
            "- {id: b, type: wait}\n")
    body = json.dumps({"name": "f", "yaml_content": yaml}).encode()
    began = time.monotonic()
    answer, _ = post_measured(engine, "/flow/definitions", body, auth=auth)
    took = time.monotonic() - began
    assert (answer.status_code, answer.json()["code"]) == (200, 0), answer.text[:300]
    assert took < 20, took  # a minute and more when each alias looked it through again
    graph = json.loads(answer.json()["data"]["nodes_json"])
    assert len(graph["nodes"]["a"]["edges"]) == 25_000, str(graph["nodes"]["a"])[:300]
