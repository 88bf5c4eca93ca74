"""A large request leaves the engine near its settled size, and a body of broken bytes is read
repaired within a bound."""

import json
import time

import stand_ins
from test_large_documents import MB, resident, start
from test_request_memory import post_measured


def settles(process, below, seconds=10):
    """Whether the resident memory of `process` falls below `below` within `seconds`."""
    deadline = time.monotonic() + seconds
    while resident(process) >= below:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_large_requests_one_after_another_leave_the_engine_near_its_settled_size(engine):
    """Each body of many small messages leaves the heap full of freed pieces; the server gives
    them back after each request, so that five in a row cost no more than one at a time."""
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        auth = start(engine)
        message = {"role": "user", "content": "q" * 150}
        many = json.dumps({"messages": [message] * 450_000}).encode()
        settled = resident(engine.process)
        for n in range(5):
            answer, _ = post_measured(engine, "/llm/chat", many, auth=auth)
            assert (answer.status_code, answer.json()["code"]) == (413, 1001), answer.text[:200]
            assert settles(engine.process, settled + 48 * MB), (n, (resident(engine.process) - settled) / MB)
    finally:
        model.shutdown()
