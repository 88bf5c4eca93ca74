"""A flow definition of very many steps is refused before its document is built, within a bound."""

import json

from test_large_documents import MB, start
from test_request_memory import post_measured


def steps(count):
    """A flow of `count` waits, each leading to the next."""
    return "name: 长流程\nnodes:\n" + "".join(
        f"- {{id: s{n}, type: wait, on_complete: s{n + 1}}}\n" for n in range(count - 1)
    ) + f"- {{id: s{count - 1}, type: wait}}\n"


def test_a_definition_of_a_million_steps_is_refused_within_a_bound(engine):
    auth = start(engine)
    yaml = steps(1_600_000)
    body = json.dumps({"name": "f", "yaml_content": yaml}).encode()
    assert len(body) > 72 * MB
    answer, rise = post_measured(engine, "/flow/definitions", body, auth=auth)
    assert (answer.status_code, answer.json()["code"]) == (400, 1001), answer.text[:300]
    assert rise < min(400 * MB, 5 * len(body)), rise / MB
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
    """Each alias of a text is one more copy of it through the graph, its summary and the row."""
    auth = start(engine)
    text = "x" * (10 * MB)
    nodes = "".join(f"- {{id: s{n}, type: wait, on_complete: s{n + 1}, description: *d}}\n"
                    for n in range(15))
    yaml = f"description: &d {text}\nnodes:\n{nodes}- {{id: s15, type: wait}}\n"
    body = json.dumps({"name": "f", "yaml_content": yaml}).encode()
    answer, rise = post_measured(engine, "/flow/definitions", body, auth=auth)
    assert (answer.status_code, answer.json()["code"]) == (400, 1001), answer.text[:300]
    assert answer.json()["message"].endswith("document contains excessive aliasing")
    assert rise < min(400 * MB, 5 * len(body)), rise / MB
    assert engine.database.query("SELECT count(*) FROM flow_definitions") == [(0,)]
