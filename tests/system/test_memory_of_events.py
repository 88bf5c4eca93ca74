"""An event with a long content, reported or listed, costs the engine a bound."""

import json
import threading

import pytest
import requests

from test_large_documents import MB, Sampler, resident, start
from test_memory_of_agent_routes import Dashboard, body_with
from test_request_memory import bound, post_measured

pytestmark = pytest.mark.memory


def test_a_long_event_is_reported_within_a_bound(engine):
    auth = start(engine)
    content = "事" * (26 * MB)  # 78 MB
    body = json.dumps({"source": "crm", "event_type": "lead", "title": "big", "content": content},
                      ensure_ascii=False).encode()
    answer, rise = post_measured(engine, "/events", body, auth=auth)
    assert answer.status_code == 200, answer.text[:200]
    event = answer.json()["data"]
    assert (event["source"], event["title"], event["priority"], event["raw_payload"],
            event["project_id"], event["status"]) == ("crm", "big", "normal", "{}", "7", "pending")
    assert event["content"] == content
    assert rise < min(400 * MB, 5 * len(body)), rise / MB

    stored = engine.database.query(
        "SELECT event_id, length(content) FROM events WHERE project_id = '7'")
    assert stored == [(event["event_id"], len(content))]


REPAIRED = 78 * MB  # 26 MB of broken bytes, each repaired into three


# Where nobody watches, no frame is made; the frame that the dashboards watching share holds the
# text that the answer is written from.
@pytest.mark.parametrize("watchers", [0, 1, 3], ids=["unwatched", "watched", "watched by three"])
def test_an_event_of_broken_bytes_is_reported_within_a_bound(engine, watchers):
    auth = start(engine)
    dashboards = [Dashboard(engine) for _ in range(watchers)]
    try:
        body = body_with({"source": "crm", "event_type": "lead", "title": "big"}, "content", "ff")
        answer, rise = post_measured(engine, "/events", body, auth=auth)
        assert answer.status_code == 200, answer.text[:200]
        event = answer.json()["data"]
        assert event["content"] == "\uFFFD" * (26 * MB)
        frames = [dashboard.await_frames(1) for dashboard in dashboards]
        for head, length, tail, repaired in frames:
            assert head.startswith(b'{"type":"event_received","data":{"id":%d,' % event["id"]), head
            assert tail.endswith(b',"source":"event-bus"}'), tail
            assert (length > REPAIRED, repaired) == (True, 26 * MB)
        assert len(set(frames)) <= 1
        assert rise < bound(body), rise / MB
    finally:
        for dashboard in dashboards:
            dashboard.close()


LONG = 60 * MB


def test_a_page_of_long_events_is_listed_within_a_bound(engine):
    auth = start(engine)
    insert = ("INSERT INTO events (event_id, source, event_type, content, raw_payload, project_id,"
              " status, created_at, updated_at) VALUES (%s, 'crm', 'lead', repeat('e', %s),"
              " '\"{}\"', %s, 'pending', now() + %s * interval '1 second', now())")
    for n in range(4):
        engine.database.query(insert, f"e{n}", LONG, "7", n)
    engine.database.query(insert, "other", 1, "8", 9)  # another project's, newest of all

    before = resident(engine.process)
    with Sampler(engine.process) as memory:
        answer = requests.get(f"{engine.url}/api/v1/events", auth=auth, timeout=600)
    assert answer.status_code == 200, answer.text[:200]
    page = answer.json()
    assert (page["code"], page["message"]) == (0, "success")
    data = page["data"]
    assert [event["event_id"] for event in data["list"]] == ["e3", "e2", "e1", "e0"]
    assert {event["content"] for event in data["list"]} == {"e" * LONG}
    assert (data["total"], data["limit"], data["offset"]) == (4, 50, 0)
    assert memory.highest - before < 400 * MB, (memory.highest - before) / MB

    # A page past the end is the same envelope with an empty list.
    page = requests.get(f"{engine.url}/api/v1/events?offset=9&limit=500", auth=auth,
                        timeout=60).json()
    assert page["data"] == {"list": [], "total": 4, "limit": 50, "offset": 9}


@pytest.mark.timeout(600)
def test_a_slow_dashboard_holds_few_of_the_long_events_that_it_is_sent(engine):
    """Four senders of 20 MB events at once, while a dashboard reads a frame in seven seconds."""
    auth = start(engine)
    dashboard = Dashboard(engine, rate=3 * MB)
    body = json.dumps({"source": "crm", "event_type": "lead", "content": "e" * (20 * MB)}).encode()
    statuses = []

    def send(events):
        for _ in range(events):
            statuses.append(requests.post(f"{engine.url}/api/v1/events", data=body, auth=auth,
                                          timeout=600).status_code)
    try:
        before = resident(engine.process)
        with Sampler(engine.process) as memory:
            senders = [threading.Thread(target=send, args=(10,)) for _ in range(4)]
            for sender in senders:
                sender.start()
            for sender in senders:
                sender.join()
        assert statuses == [200] * 40
        # Four such requests at once may take the bound of each, and the frames waiting for the
        # dashboard are few beside them.
        assert memory.highest - before < 4 * 5 * len(body), (memory.highest - before) / MB
        # It is sent what it has room for, and stays.
        assert dashboard.await_frames(1, timeout=60)[1] > 20 * MB
        assert "ws send buffer full, dropping message" in engine.logs()
        assert dashboard.is_open()
    finally:
        dashboard.close()


def test_a_dashboard_that_keeps_up_is_sent_the_short_events_around_a_long_one(engine):
    """While a long event's frame is written to it, the frames of short ones wait beside it."""
    auth = start(engine)
    dashboard = Dashboard(engine, rate=4 * MB)  # some three seconds a long frame
    try:
        long = {"source": "crm", "event_type": "lead", "title": "long", "content": "e" * (12 * MB)}
        sent = [long] + [{"source": "crm", "event_type": "lead", "title": f"short {n}"}
                         for n in range(20)]
        ids = [requests.post(f"{engine.url}/api/v1/events", json=event, auth=auth,
                             timeout=60).json()["data"]["id"] for event in sent]
        frames = [dashboard.await_frames(n + 1, timeout=60) for n in range(len(sent))]
        assert [length > 12 * MB for _, length, *_ in frames] == [True] + [False] * 20
        assert [int(head.split(b'"id":', 1)[1].split(b",", 1)[0]) for head, *_ in frames] == ids
        assert "ws send buffer full" not in engine.logs()
    finally:
        dashboard.close()
