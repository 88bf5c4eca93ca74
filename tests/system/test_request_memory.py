"""One request costs a server memory in proportion to what its route reads, not to what was sent."""

import json
import os

import requests

from test_large_documents import MB, Sampler, resident, start

JSON = {"Content-Type": "application/json"}


def padded(count, **fields):
    """An object of `fields` and, beside them, a member of `count` numbers: two bytes each."""
    return (json.dumps(fields)[:-1] + ', "pad": [' + "0," * (count - 1) + "0]}").encode()


def post_measured(server, path, body, **arguments):
    """Posts `body` and gives the answer and how far the server's resident memory rose meanwhile."""
    before = resident(server.process)
    with Sampler(server.process) as memory:
        answer = requests.post(f"{server.url}/api/v1{path}", data=body, headers=JSON, timeout=600,
                               **arguments)
    return answer, memory.highest - before


def test_a_body_of_millions_of_numbers_costs_the_engine_a_bound(engine):
    auth = start(engine)
    search = {"query": "refund", "company_id": "1"}
    answer, rise = post_measured(engine, "/kb/search", padded(39_000_000, **search), auth=auth)
    assert (answer.status_code, answer.json()["code"]) == (413, 1001), answer.text[:200]
    assert rise < 400 * MB, rise / MB

    # A few members that the route does not read are passed over.
    answer, _ = post_measured(engine, "/kb/search", padded(1000, **search), auth=auth)
    assert answer.json()["code"] == 0, answer.text[:200]


def test_an_anonymous_login_of_millions_of_numbers_costs_the_platform_a_bound(platform):
    options = os.environ.get("ASAN_OPTIONS", "")
    platform.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    platform.start()
    login = {"email": "ann@example.com", "password": "secret1"}
    answer, rise = post_measured(platform, "/auth/login", padded(39_000_000, **login))
    assert (answer.status_code, answer.json()["code"]) == (413, 1001), answer.text[:200]
    assert rise < 400 * MB, rise / MB

    answer, _ = post_measured(platform, "/auth/login", padded(1000, **login))
    assert answer.json()["code"] == 2003, answer.text[:200]  # No such account, and so refused.
