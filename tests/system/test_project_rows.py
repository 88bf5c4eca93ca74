"""What a project's requests keep in the engine's database (its events, chat messages, meetings,
research tasks, knowledge chunks and their vectors, the advisor's turns and case studies,
onboarding sessions, agent runs and performance records, agent and auto-ops tasks, human tasks,
arbitration cases, marketing campaigns and contents, leads, ledger entries, internal prices and
cards, objectives, milestones, permission leases, notifications and settings, share links and their
visitors' sessions, agents, the role library, flows, their offline tasks and the decisions taken on
them, growth advice, media prompts, outgoing webhooks, edge nodes that register and the texts that
they deliver, report settings, generated reports and analyses, the replies of acceptance reviews,
the feedback on optimisation reports and the optimiser's settings) counts against `agent.max_disk`
with its folder and stores: a write that would pass the bound is refused with 1001, names the
setting and leaves nothing written, also where many come at once, and the count holds across a
restart."""

import hashlib
import json
import os
import random
import re
import statistics
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests
import websocket

# as_root: run as root, as those are.
from test_project_stores import (EDGE_TOKEN, ImageProvider, answer_of, as_root,  # noqa: F401
                                 made_by)
from signing import grant
from programs import eventually
from test_project_users import UID_BASE, Hosted, folder_bytes, started
from test_stand_in_model import model  # noqa: F401 (the stand-in model on loopback)

MiB = 1 << 20


def text(size):
    """Text that the database cannot compress, so that it stores what was sent."""
    return os.urandom(size // 2).hex()


def past(bound):
    return f"past `agent.max_disk` ({bound // MiB}.0 MiB)"


def refused(answer, bound):
    body = answer.json()
    assert answer.status_code == 400 and body["code"] == 1001, (answer.status_code, body)
    assert past(bound) in body["message"], body
    return body["message"]


def rows(engine, table):
    return engine.database.query(f"SELECT count(*) FROM {table}")[0][0]


def filled(engine, bound, room, features=()):
    """A started project whose folder leaves it about `room` bytes short of `bound`, with
    `features` switched on."""
    project = started(engine, max_disk=bound)
    fill = bound - folder_bytes(project.work) - 4096 - room
    answer = project.command(f"head -c {fill} /dev/zero >fill && echo filled")
    assert "filled" in answer, answer
    for feature in features:
        toggled = answer_of(project, "PUT", f"/features/{feature}",
                            json={"project_id": int(project.id), "enabled": True})
        assert toggled.ok and toggled.json()["code"] == 0, toggled.text
    return project


def each_refused(engine, project, routes, bound):
    """Sends each of `routes` (method, path, body, query, left), which must be refused past
    `bound` and leave `query` answering `left`."""
    for method, path, body, query, left in routes:
        refused(answer_of(project, method, path, json=body), bound)
        assert engine.database.query(query)[0][0] == left, (path, query)


def sent_at_once(send, count, bound):
    """Sends `count` requests at once, `send(index)` each, and gives those accepted: each other
    must be refused past `bound`."""
    with ThreadPoolExecutor(count) as pool:
        answers = list(pool.map(send, range(count)))
    accepted = [answer for answer in answers if answer.ok and answer.json()["code"] == 0]
    for answer in answers:
        if answer not in accepted:
            refused(answer, bound)
    return accepted


def start_hosting(engine, bound):
    """Starts the engine as a host of several projects, each bounded by `bound`."""
    engine.settings["platform"] |= {"multi_project": True, "project_id": ""}
    engine.settings["agent"] = {"kestrix_work_dir": str(engine.directory / "work"),
                                "max_disk": bound}
    engine.start()


def greedy_and_neighbour(engine, bound):
    """Projects 9 and 8 of an engine started as a host of several, each bounded by `bound`."""
    start_hosting(engine, bound)
    return Hosted(engine, "9"), Hosted(engine, "8")


def post_event(project, content):
    return answer_of(project, "POST", "/events",
                     json={"source": "webhook", "event_type": "message", "content": content})


# Fourteen bodies of 28 MB take a sanitized build a while to send and store.
@pytest.mark.timeout(900)
def test_events_sent_at_once_fill_the_table_no_further_than_the_bound_and_stay_counted(engine):
    bound, size = 256 * MiB, 28_000_000
    project = started(engine, max_disk=bound)
    with ThreadPoolExecutor(14) as pool:
        answers = list(pool.map(lambda _: post_event(project, text(size)), range(14)))
    accepted = [answer for answer in answers if answer.ok and answer.json()["code"] == 0]
    table = engine.database.query("SELECT pg_total_relation_size('events')")[0][0]
    print(f"14 events of {size} bytes at once against {bound // MiB} MiB: {len(accepted)} kept, "
          f"the table {table / MiB:.0f} MiB")
    assert 0 < len(accepted) < 14, answers
    for answer in answers:
        if answer not in accepted:
            refused(answer, bound)
    assert rows(engine, "events") == len(accepted)
    assert table <= 1.2 * bound

    # The count is taken again at start: what is kept still fills the project.
    engine.stop()
    engine.start()
    refused(post_event(project, text(size)), bound)
    assert rows(engine, "events") == len(accepted)


@pytest.mark.timeout(600)
def test_tasks_and_sessions_sent_at_once_stay_within_the_bound_and_counted_after_a_restart(engine):
    bound, size = 64 * MiB, 8_000_000
    project = started(engine, max_disk=bound)
    kinds = [("/agent/tasks", lambda body: {"title": "t", "status": "paused", "description": body}),
             (f"/projects/{project.id}/autoops/tasks", lambda body: {"name": "t", "desc": body}),
             ("/guided/sessions", lambda body: {"company_id": "1", "collected": {"notes": body}})]

    def send(index):
        path, body = kinds[index % len(kinds)]
        return answer_of(project, "POST", path, json=body(text(size)))

    accepted = sent_at_once(send, 15, bound)
    kept = sum(rows(engine, table) for table in ("task_queue", "auto_ops_tasks", "guided_sessions"))
    print(f"15 tasks and sessions of {size} bytes at once against {bound // MiB} MiB: "
          f"{len(accepted)} kept")
    assert 0 < len(accepted) < 15 and kept == len(accepted), accepted
    assert len(accepted) * size <= bound

    # What they keep is counted again at start.
    engine.stop()
    engine.start()
    for index in range(len(kinds)):
        refused(send(index), bound)


@pytest.mark.timeout(600)
def test_each_project_of_a_multi_project_engine_fills_only_its_own_room(engine):
    bound, size = 16 * MiB, 6_000_000
    start_hosting(engine, bound)
    first, later = Hosted(engine, "2"), Hosted(engine, "9")

    def task(project):
        return answer_of(project, "POST", "/agent/tasks",
                         json={"title": "t", "status": "paused", "description": text(size)})

    for _ in range(2):
        assert task(first).json()["code"] == 0
    refused(task(first), bound)
    # A session that names the other project is still the caller's.
    refused(answer_of(first, "POST", "/guided/sessions/import",
                      json={"company_id": "1", "meta": {"project_id": "9", "notes": text(size)}}),
            bound)
    assert task(later).json()["code"] == 0

    engine.stop()
    engine.start()
    refused(task(first), bound)
    assert task(later).json()["code"] == 0
    assert engine.database.query("SELECT project_id, count(*) FROM task_queue GROUP BY project_id"
                                 " ORDER BY project_id") == [("2", 2), ("9", 2)]
    assert rows(engine, "guided_sessions") == 0


def tables_of_tasks(engine):
    return engine.database.query(
        "SELECT pg_total_relation_size('offline_tasks')"
        " + pg_total_relation_size('offline_task_messages')")[0][0]


@pytest.mark.timeout(600)
def test_a_shared_tasks_thread_grows_by_its_messages_and_each_counts_to_its_writer(engine):
    """Short replies to a long thread each add about themselves to the database, not the thread
    again; and another project's replies leave the task and the thread before them counted to the
    project that wrote them."""
    bound, long = 32 * MiB, 24 * MiB
    maker, replier = greedy_and_neighbour(engine, bound)
    made = answer_of(maker, "POST", "/flow/offline-tasks", json={"title": "盖章"})
    task = f"/flow/offline-tasks/{made.json()['data']['task_id']}"
    first = answer_of(maker, "POST", f"{task}/thread", json={"content": text(long)})
    assert first.json()["data"] == {"count": 1}, first.text

    sizes = [tables_of_tasks(engine)]
    for round_ in range(3):
        for index in range(10):
            reply = answer_of(replier, "POST", f"{task}/thread", json={"content": "x"})
            assert reply.json()["data"] == {"count": 2 + 10 * round_ + index}, reply.text
        sizes.append(tables_of_tasks(engine))
    print(f"a thread of {long // MiB} MiB and three rounds of ten replies of one byte: the tables"
          f" {[round(size / MiB, 1) for size in sizes]} MiB")
    assert all(later - earlier < MiB for earlier, later in zip(sizes, sizes[1:])), sizes

    # The replier is charged with its replies alone, and the maker still holds its thread.
    refused(answer_of(maker, "POST", f"{task}/thread", json={"content": text(12 * MiB)}), bound)
    more = answer_of(replier, "POST", f"{task}/thread", json={"content": text(12 * MiB)})
    assert more.json()["data"] == {"count": 32}, more.text
    engine.stop()
    engine.start()
    refused(answer_of(maker, "POST", f"{task}/thread", json={"content": text(12 * MiB)}), bound)
    thread = requests.get(f"{engine.url}/api/v1/flow/offline-tasks", auth=maker.auth,
                          timeout=120).json()["data"][0]["thread_context"]
    assert [len(message["content"]) for message in json.loads(thread)] == (
        [long] + [1] * 30 + [12 * MiB])


def register_mail(project, description="", connector_id="", note=""):
    return answer_of(project, "POST", "/connectors",
                     json={"name": "邮件", "type": "email", "provider": "email",
                           "permission": "write_review", "description": description,
                           "connector_id": connector_id,
                           "config": {"smtp_host": "127.0.0.1", "smtp_port": 9,
                                      "from_address": "bot@example.com", "note": note}})


@pytest.mark.timeout(600)
def test_what_is_no_projects_is_charged_to_the_project_that_writes_it_on_a_multi_project_engine(
        engine):
    bound, size = 16 * MiB, 6_000_000
    greedy, neighbour = greedy_and_neighbour(engine, bound)

    # Project 9 fills its own room with connectors' descriptions and a skill's notes.
    for _ in range(2):
        assert register_mail(greedy, text(size)).json()["code"] == 0
    refused(register_mail(greedy, text(size)), bound)
    refused(answer_of(greedy, "POST", "/agent-org/skills",
                      json={"skill_id": "big", "name": "s", "notes": text(size)}), bound)
    assert rows(engine, "skills") == 0

    def call(project, connector_id):
        return answer_of(project, "POST", "/connectors/execute",
                         json={"connector_id": connector_id, "tool": "send_email",
                               "params": {"to": ["bob@example.com"], "subject": "s",
                                          "body": "b"}})

    def neighbour_registers_and_calls():
        mail = register_mail(neighbour, text(size))
        assert mail.ok and mail.json()["code"] == 0, mail.text
        assert "charged_project_id" not in mail.json()["data"], mail.json()["data"].keys()
        held = call(neighbour, mail.json()["data"]["connector_id"])
        assert held.ok and held.json()["data"]["status"] == "pending_review", held.text

    # Its neighbour still registers a connector of its own as large, keeps a skill and records a
    # call.
    neighbour_registers_and_calls()
    skill = answer_of(neighbour, "POST", "/agent-org/skills",
                      json={"skill_id": "s", "name": "s", "notes": text(size // 2)})
    assert skill.ok and skill.json()["code"] == 0, skill.text
    assert engine.database.query(
        "SELECT charged_project_id, count(*) FROM connectors GROUP BY charged_project_id"
        " ORDER BY charged_project_id") == [("8", 1), ("9", 2)]
    assert engine.database.query("SELECT charged_project_id FROM skills") == [("8",)]

    # The counts are taken again at start, each to its project.
    engine.stop()
    engine.start()
    refused(register_mail(greedy, text(size)), bound)
    neighbour_registers_and_calls()
    assert rows(engine, "connector_audit_logs") == 2
    refused(register_mail(neighbour, text(size)), bound)


def say(project, conversation_id, message):
    """Whether a chat turn's message was kept, else the refusal that its stream ends with."""
    answer = answer_of(project, "POST", f"/chat/conversations/{conversation_id}/stream",
                       json={"message": message})
    assert answer.ok, answer.text[:2000]
    return answer.text


@pytest.mark.timeout(600)
def test_company_bases_and_chats_of_no_project_are_charged_to_the_project_that_writes_them(
        engine):
    bound, size = 16 * MiB, 7_500_000
    greedy, neighbour = greedy_and_neighbour(engine, bound)
    for project in ("9", "8"):
        grant(engine, project, company_id="1")
    base = answer_of(greedy, "POST", "/kb/bases", company_id=1,
                     json={"name": "shared", "kb_type": "company", "company_id": "1"})
    assert base.ok and base.json()["data"]["project_id"] == "", base.text
    kb_id = base.json()["data"]["kb_id"]

    def upload(project):
        return answer_of(project, "POST", "/kb/documents/upload", company_id=1,
                         data={"kb_id": kb_id, "company_id": "1"},
                         files={"file": ("company.txt", text(size).encode())})

    # A conversation outside any project, kept from before, which its owner writes in from
    # either project.
    [(conversation_id,)] = engine.database.query(
        "INSERT INTO conversations (title, scope, user_id, status, created_at, updated_at)"
        " VALUES ('shared', 'company', 42, 'active', now(), now()) RETURNING id")

    # Project 9 fills its own room with the company's uploads and its chat messages.
    for _ in range(2):
        assert upload(greedy).json()["code"] == 0
    refused(upload(greedy), bound)
    said = 0
    while past(bound) not in (turn := say(greedy, conversation_id, text(190_000))):
        said += 1
        assert said < 20, turn[:2000]
    assert "[1001]" in turn and "nothing was written" in turn, turn[-600:]
    assert said >= 1

    def attach(project):
        return answer_of(project, "POST", "/chat/upload", data={"conversation_id": conversation_id},
                         files={"file": ("notes.txt", text(256 * 1024).encode())})

    refused(attach(greedy), bound)

    def neighbour_uploads_and_chats():
        stored = upload(neighbour)
        assert stored.ok and stored.json()["code"] == 0, stored.text
        assert "charged_project_id" not in stored.json()["data"], stored.json()["data"].keys()
        assert past(bound) not in say(neighbour, conversation_id, text(190_000))
        attached = attach(neighbour)
        assert attached.ok and attached.json()["code"] == 0, attached.text
        assert "charged_project_id" not in attached.json()["data"], attached.json()["data"].keys()

    # Its neighbour still uploads to its company's base and chats there.
    neighbour_uploads_and_chats()
    query = engine.database.query
    assert query("SELECT charged_project_id, count(*) FROM knowledge_documents"
                 " GROUP BY charged_project_id ORDER BY charged_project_id") == [("8", 1), ("9", 2)]
    assert query("SELECT charged_project_id, count(*) FROM chat_messages WHERE role = 'user'"
                 " GROUP BY charged_project_id ORDER BY charged_project_id") == [("8", 1),
                                                                                  ("9", said)]
    assert query("SELECT charged_project_id FROM chat_attachments") == [("8",)]
    messages = answer_of(neighbour, "GET", f"/chat/conversations/{conversation_id}/messages")
    assert messages.ok and "charged_project_id" not in messages.text, messages.text[:2000]

    # The counts are taken again at start, each to its project.
    engine.stop()
    engine.start()
    refused(upload(greedy), bound)
    assert past(bound) in say(greedy, conversation_id, text(190_000))
    neighbour_uploads_and_chats()
    assert query("SELECT count(*) FROM chat_messages WHERE role = 'user'") == [(said + 2,)]


@pytest.mark.timeout(600)
def test_a_connectors_rollback_weighs_what_it_copies_and_charges_the_caller(engine):
    bound, size = 16 * MiB, 6_000_000
    greedy, neighbour = greedy_and_neighbour(engine, bound)
    first = register_mail(greedy, note=text(size))
    assert first.json()["code"] == 0, first.text
    connector_id = first.json()["data"]["connector_id"]
    assert register_mail(greedy, connector_id=connector_id).json()["code"] == 0

    def rollback(project):
        return answer_of(project, "POST", f"/connectors/{connector_id}/rollback",
                         json={"version": 1})

    def current():
        return engine.database.query(
            "SELECT charged_project_id, length(config::text) > %s FROM connectors WHERE version = 2",
            size)

    # Copying the first version's config back into the second would pass project 9's bound.
    refused(rollback(greedy), bound)
    assert current() == [("9", False)]
    # Its neighbour has the room, and takes the grown row on its own count.
    back = rollback(neighbour)
    assert back.ok and back.json()["code"] == 0, back.text
    assert current() == [("8", True)]
    for path in ("/connectors", f"/connectors/{connector_id}", f"/connectors/{connector_id}/versions",
                 "/connectors/audit", "/agent-org/connectors"):
        shown = answer_of(neighbour, "GET", path)
        assert shown.ok and "charged_project_id" not in shown.text, (path, shown.text[:200])
    engine.stop()
    engine.start()
    assert register_mail(greedy, text(size // 2)).json()["code"] == 0
    refused(register_mail(neighbour, note=text(size)), bound)


@pytest.mark.timeout(600)
def test_each_kind_of_row_is_refused_past_the_bound_and_leaves_nothing(engine):
    bound, big = 64 * MiB, 4 * MiB
    project = filled(engine, bound, 3 * MiB)
    meetings = f"/projects/{project.id}/meetings"
    minutes = answer_of(project, "POST", f"{meetings}/import-text",
                        json={"title": "minutes", "content": "we met"})
    assert minutes.ok and minutes.json()["code"] == 0, minutes.text
    meeting_id = minutes.json()["data"]["meeting_id"]

    refused(post_event(project, text(big)), bound)
    assert rows(engine, "events") == 0
    refused(answer_of(project, "POST", f"{meetings}/import-text",
                      json={"title": "minutes", "content": text(big)}), bound)
    refused(answer_of(project, "PUT", f"{meetings}/{meeting_id}", json={"summary": text(big)}),
            bound)
    assert engine.database.query(
        "SELECT count(*), max(length(summary)) FROM meetings")[0] == (1, 0)
    # A research topic and a chat message of this size are refused for their length before
    # anything weighs them, and keep nothing either.
    topic = answer_of(project, "POST", "/research/tasks", json={"topic": text(big)})
    assert (topic.status_code, topic.json()) == (
        400, {"code": 1001, "message": "「topic」长度不能超过 10000 个字符"}), topic.text
    assert rows(engine, "deep_research_tasks") == 0
    conversation = answer_of(project, "POST", "/chat/conversations", json={"title": "big"})
    assert conversation.ok and conversation.json()["code"] == 0, conversation.text
    conversation_id = conversation.json()["data"]["id"]
    turn = answer_of(project, "POST", f"/chat/conversations/{conversation_id}/stream",
                     json={"message": text(big)})
    assert turn.status_code == 400 and turn.json()["code"] == 1001, turn.text[:2000]
    assert "「message」长度不能超过 200000 个字符" in turn.json()["message"], turn.text[:2000]
    assert rows(engine, "chat_messages") == 0

    # A document's file fits, but its chunks with their vectors do not: its processing fails,
    # and takes back the chunks that it stored.
    base = answer_of(project, "POST", "/kb/bases",
                     json={"name": "notes", "kb_type": "project", "company_id": "1"})
    kb_id = base.json()["data"]["kb_id"]
    upload = answer_of(project, "POST", "/kb/documents/upload",
                       data={"kb_id": kb_id, "company_id": "1", "project_id": project.id},
                       files={"file": ("notes.txt", text(1 * MiB).encode())})
    assert upload.ok and upload.json()["code"] == 0, upload.text
    doc_id = upload.json()["data"]["doc_id"]
    answer_of(project, "POST", f"/kb/documents/{doc_id}/process")
    status, message = engine.database.query(
        "SELECT status, error_message FROM knowledge_documents WHERE doc_id = %s", doc_id)[0]
    assert status == "error" and past(bound) in message, (status, message)
    assert rows(engine, "knowledge_chunks") == 0

    # What fits is kept as before.
    small = post_event(project, text(100_000))
    assert small.ok and small.json()["code"] == 0, small.text
    assert rows(engine, "events") == 1


def advisor_turn(project, message):
    """The advisor's answer to one message, as its stream tells it: the event that ends it."""
    answer = answer_of(project, "POST", "/guided/chat/stream", json={"user_message": message})
    assert answer.ok, answer.text[:2000]
    ends = re.findall(r"event: (done|error)\ndata: (.*)", answer.text)
    assert ends, answer.text[:2000]
    return ends[-1][0], json.loads(ends[-1][1])


@pytest.mark.timeout(600)
def test_advisor_onboarding_and_task_rows_are_refused_past_the_bound_and_leave_nothing(
        engine, model):
    bound, big = 64 * MiB, 4 * MiB
    engine.settings["llm"] = model.settings()
    project = filled(engine, bound, 3 * MiB)

    # A turn whose log does not fit is answered, and ends with the refusal; it leaves no log.
    kind, end = advisor_turn(project, text(big))
    assert kind == "error" and past(bound) in end["error"], end
    assert rows(engine, "interaction_logs") == 0

    kind, end = advisor_turn(project, text(1_200_000))
    assert kind == "done" and end["interaction_id"] > 0, end
    turn = {"interaction_id": end["interaction_id"], "session_id": end["session_id"]}
    refused(answer_of(project, "POST", "/guided/feedback",
                      json={**turn, "feedback_type": "modified", "feedback_note": text(big)}), bound)
    assert engine.database.query("SELECT feedback_type, length(feedback_note) FROM "
                                 "interaction_logs") == [("", 0)]
    # Each promotion copies the turn: the first fits, the second does not.
    promoted = answer_of(project, "POST", "/guided/promote", json=turn)
    assert promoted.ok and promoted.json()["code"] == 0, promoted.text
    refused(answer_of(project, "POST", "/guided/promote", json=turn), bound)
    assert rows(engine, "case_studies") == 1

    refused(answer_of(project, "POST", "/agent/tasks",
                      json={"title": "big", "status": "paused", "description": text(big)}), bound)
    assert rows(engine, "task_queue") == 0
    created = answer_of(project, "POST", "/agent/tasks", json={"title": "small", "status": "paused"})
    assert created.ok and created.json()["code"] == 0, created.text
    task = f"/agent/tasks/{created.json()['data']['task_id']}"
    refused(answer_of(project, "PUT", task, json={"description": text(big)}), bound)
    refused(answer_of(project, "POST", f"{task}/inject", json={"info": text(big)}), bound)
    assert engine.database.query(
        "SELECT length(description), injected_data::text FROM task_queue") == [(0, "{}")]

    # An onboarding session that is told too much, or a document that does not fit into one.
    refused(answer_of(project, "POST", "/guided/sessions",
                      json={"company_id": "1", "collected": {"notes": text(big)}}), bound)
    assert rows(engine, "guided_sessions") == 0
    imported = answer_of(project, "POST", "/guided/sessions/import",
                         json={"company_id": "1", "meta": {}})
    assert imported.ok and imported.json()["code"] == 0, imported.text
    session = imported.json()["data"]["session_id"]
    refused(answer_of(project, "POST", f"/guided/sessions/{session}/import/upload",
                      files={"file": ("notes.txt", text(big).encode())}), bound)
    refused(answer_of(project, "POST", f"/guided/sessions/{session}/strategy/confirm",
                      json={"confirmed": True, "strategy": {"milestones": [text(big)]}}), bound)
    assert engine.database.query(
        "SELECT collected::text, strategy_json::text, strategy_confirmed FROM guided_sessions"
    ) == [("{}", "{}", False)]

    tasks = f"/projects/{project.id}/autoops/tasks"
    refused(answer_of(project, "POST", tasks, json={"name": "big", "desc": text(big)}), bound)
    assert rows(engine, "auto_ops_tasks") == 0
    created = answer_of(project, "POST", tasks, json={"name": "small", "desc": "d"})
    assert created.ok and created.json()["code"] == 0, created.text
    task = f"{tasks}/{created.json()['data']['task_id']}"
    for edit in ({"inject": {"note": text(big)}}, {"prompt_override": text(big)}):
        refused(answer_of(project, "PUT", task, json=edit), bound)
    assert engine.database.query(
        'SELECT "desc", COALESCE(prompt_override, \'\') FROM auto_ops_tasks') == [("d", "")]
    assert engine.database.query("SELECT count(*) FROM change_logs WHERE action = 'update'") == [(0,)]


@pytest.mark.timeout(600)
def test_human_tasks_cases_campaigns_and_cards_are_refused_past_the_bound_and_leave_nothing(engine):
    bound, big = 64 * MiB, 4 * MiB
    project = filled(engine, bound, 3 * MiB, ("arbitrator", "marketing_engine"))
    nodes = f"/projects/{project.id}/autoops/human-tasks"
    node = answer_of(project, "POST", nodes, json={"title": "small", "raci": {"A": ["u42"]}})
    assert node.ok and node.json()["code"] == 0, node.text
    node_id = node.json()["data"]["id"]

    # Each route, a body that does not fit, and what must still hold of its table afterwards.
    routes = [
        ("POST", nodes, {"title": "big", "desc": text(big)},
         "SELECT count(*) FROM human_task_nodes", 1),
        ("POST", f"{nodes}/{node_id}/complete", {"approved": True, "reply_content": text(big)},
         "SELECT count(*) FROM human_task_nodes WHERE status = 'done'"
         " OR COALESCE(reply_content, '') <> ''", 0),
        ("POST", f"{nodes}/{node_id}/complete", {"approved": False, "reply_content": text(big)},
         "SELECT count(*) FROM human_task_nodes WHERE status <> 'pending'", 0),
        ("POST", "/arbitrator/cases",
         {"project_id": project.id, "topic": "t", "agent_ids": [text(64)] * (big // 64)},
         "SELECT count(*) FROM arbitration_cases", 0),
        ("POST", "/marketing/campaigns", {"project_id": project.id, "name": "c", "goal": text(big)},
         "SELECT count(*) FROM marketing_campaigns", 0),
        ("POST", f"/ledger/cards?project_id={project.id}", {"title": "c", "sql_text": text(big)},
         "SELECT count(*) FROM dashboard_cards", 0),
    ]
    each_refused(engine, project, routes, bound)

    # A case that fits, and its escalation that does not.
    case = answer_of(project, "POST", "/arbitrator/cases",
                     json={"project_id": project.id, "topic": "t", "agent_ids": ["a", "b"]})
    assert case.ok and case.json()["code"] == 0, case.text
    case_path = f"/arbitrator/cases/{case.json()['data']['id']}"
    refused(answer_of(project, "POST", f"{case_path}/escalate", json={"reason": text(big)}), bound)
    assert engine.database.query("SELECT status, COALESCE(escalation_reason, '') FROM "
                                 "arbitration_cases") == [("collecting", "")]

    # What fits is kept as before, and is counted again at start.
    entry = answer_of(project, "POST", f"/ledger/entries?project_id={project.id}",
                      json={"type": "expense", "category": "other", "amount": 5,
                            "description": "paper"})
    assert entry.ok and entry.json()["code"] == 0, entry.text
    engine.stop()
    engine.start()
    refused(answer_of(project, "POST", nodes, json={"title": "again", "desc": text(big)}), bound)


@pytest.mark.timeout(600)
def test_configs_roles_templates_skills_and_connectors_are_refused_past_the_bound_and_leave_nothing(
        engine):
    bound, big = 64 * MiB, 4 * MiB
    project = filled(engine, bound, 3 * MiB, ("project_template",))
    roles = f"/projects/{project.id}/autoops/roles"
    role = answer_of(project, "POST", roles, json={"name": "写手", "role_key": "writer"})
    assert role.ok and role.json()["code"] == 0, role.text
    config = answer_of(project, "POST", "/agent-configs", json={"agent_id": "writer"})
    assert config.ok and config.json()["code"] == 0, config.text
    config_id = config.json()["data"]["config_id"]
    mail = answer_of(project, "POST", "/connectors",
                     json={"name": "邮件", "type": "email", "provider": "email",
                           "permission": "write_review",
                           "config": {"smtp_host": "127.0.0.1", "smtp_port": 9,
                                      "from_address": "bot@example.com"}})
    assert mail.ok and mail.json()["code"] == 0, mail.text
    connector_id = mail.json()["data"]["connector_id"]
    held = answer_of(project, "POST", "/connectors/execute",
                     json={"connector_id": connector_id, "tool": "send_email",
                           "params": {"to": ["bob@example.com"], "subject": "s", "body": "b"}})
    assert held.ok and held.json()["data"]["status"] == "pending_review", held.text
    audit_id = held.json()["data"]["audit_id"]
    document = ('<agent-config><agent name="写手" role="r"><context><system-prompt>'
                f'{text(big)}</system-prompt></context></agent></agent-config>')

    # Each route, a body that does not fit, and what must still hold of its table afterwards.
    routes = [
        ("POST", roles, {"name": "big", "role_key": "big", "role_description": text(big)},
         "SELECT count(*) FROM agents WHERE agent_id = 'big'", 0),
        ("PUT", f"{roles}/writer/config", {"prompt": text(big)},
         "SELECT count(*) FROM role_versions", 1),
        ("POST", f"{roles}/writer/experiences", {"content": text(big)},
         "SELECT count(*) FROM role_experiences", 0),
        ("POST", "/agent-configs", {"agent_id": "writer", "system_prompt": text(big)},
         "SELECT count(*) FROM agent_configs", 1),
        ("PUT", f"/agent-configs/{config_id}", {"system_prompt": text(big)},
         "SELECT count(*) FROM agent_configs WHERE length(system_prompt) > 0", 0),
        ("POST", "/agent-configs/import", {"xml_content": document},
         "SELECT count(*) FROM agent_configs", 1),
        ("POST", "/templates/export",
         {"project_id": project.id, "name": "big", "description": text(big)},
         "SELECT count(*) FROM project_templates WHERE NOT is_builtin", 0),
        ("POST", "/templates/apply",
         {"template_id": 1, "project_id": project.id, "overrides": {"notes": text(big)}},
         "SELECT (SELECT count(*) FROM template_applications) + (SELECT count(*) FROM agents)", 1),
        ("POST", "/agent-org/skills", {"skill_id": "s", "name": "s", "notes": text(big)},
         "SELECT count(*) FROM skills", 0),
        ("POST", "/connectors",
         {"name": "big", "type": "email", "provider": "email", "description": text(big),
          "config": {"smtp_host": "127.0.0.1", "smtp_port": 9}},
         "SELECT count(*) FROM connectors", 1),
        ("PUT", f"/connectors/{connector_id}/permission", {"data_scope": text(big)},
         "SELECT count(*) FROM connectors WHERE COALESCE(data_scope, '') <> ''", 0),
        ("POST", "/connectors/execute",
         {"connector_id": connector_id, "tool": "send_email",
          "params": {"to": ["bob@example.com"], "subject": "s", "body": text(big)}},
         "SELECT count(*) FROM connector_audit_logs", 1),
        ("POST", f"/connectors/audit/{audit_id}/reject", {"reason": text(big)},
         "SELECT count(*) FROM connector_audit_logs WHERE status <> 'pending'", 0),
    ]
    each_refused(engine, project, routes, bound)

    # A held call is still decided where the room is full, and what fits is kept as before.
    rejected = answer_of(project, "POST", f"/connectors/audit/{audit_id}/reject", json={})
    assert rejected.ok and rejected.json()["code"] == 0, rejected.text
    skill = answer_of(project, "POST", "/agent-org/skills", json={"skill_id": "s", "name": "s"})
    assert skill.ok and skill.json()["code"] == 0, skill.text

    # What is kept is counted again at start.
    engine.stop()
    engine.start()
    refused(answer_of(project, "POST", f"{roles}/writer/experiences", json={"content": text(big)}),
            bound)


@pytest.mark.timeout(600)
def test_objectives_milestones_leases_notices_settings_and_shares_are_refused_past_the_bound(
        engine):
    bound, big = 64 * MiB, 4 * MiB
    project = filled(engine, bound, 3 * MiB, ("strategy",))
    milestone = engine.database.query(
        "INSERT INTO milestones (project_id, strategy_id, name, status, created_at, updated_at)"
        " VALUES (%s, 1, 'launch', 'pending', now(), now()) RETURNING id", project.id)[0][0]
    autoops = f"/projects/{project.id}/autoops"
    node = answer_of(project, "POST", f"{autoops}/human-tasks",
                     json={"title": "small", "raci": {"A": ["u42"]}})
    assert node.ok and node.json()["code"] == 0, node.text
    notices = rows(engine, "notifications")
    share = answer_of(project, "POST", "/shares", json={"name": "faq", "description": "small"})
    assert share.ok and share.json()["code"] == 0, share.text
    share_id = share.json()["data"]["share_id"]
    prompt = engine.database.query(
        "SELECT COALESCE(project_prompt, '') FROM project_config WHERE project_id = %s", project.id)

    # Each route, a body that does not fit, and what must still hold of its table afterwards.
    routes = [
        ("POST", f"{autoops}/objectives", {"title": "grow", "description": text(big)},
         "SELECT count(*) FROM objectives", 0),
        ("PUT", f"/strategy/milestones/{milestone}",
         {"status": "completed", "description": text(big)},
         "SELECT count(*) FROM milestones WHERE status <> 'pending' OR completed_at IS NOT NULL"
         " OR COALESCE(description, '') <> ''", 0),
        ("POST", f"{autoops}/permission-leases",
         {"agent_id": "a", "action": "deploy", "scope": {"note": text(big)}},
         "SELECT count(*) FROM permission_leases", 0),
        ("POST", f"{autoops}/human-tasks/{node.json()['data']['id']}/notify",
         {"message": text(big)}, "SELECT count(*) FROM notifications", notices),
        ("POST", "/shares", {"name": "big", "description": text(big)},
         "SELECT count(*) FROM share_configs", 1),
        ("PUT", f"/shares/{share_id}", {"description": text(big)},
         "SELECT count(*) FROM share_configs WHERE description <> 'small'", 0),
    ]
    each_refused(engine, project, routes, bound)
    refused(answer_of(project, "PUT", f"{autoops}/config", json={"project_prompt": text(big)}),
            bound)
    assert engine.database.query(
        "SELECT COALESCE(project_prompt, '') FROM project_config WHERE project_id = %s",
        project.id) == prompt

    # What fits is kept as before, and a change that keeps no text is made however full the
    # project is.
    small = answer_of(project, "POST", f"{autoops}/objectives",
                      json={"title": "grow", "description": "a little"})
    assert small.ok and small.json()["code"] == 0, small.text
    assert rows(engine, "objectives") == 1
    project.command(f"head -c {4 * MiB} /dev/zero >more; echo")
    refused(answer_of(project, "PUT", f"{autoops}/config", json={"terminate_goal": "done"}), bound)
    for path, body in ((f"{autoops}/config", {"ai_budget": 50, "run_mode": "manual"}),
                       (f"/strategy/milestones/{milestone}", {"status": "in_progress"}),
                       (f"/shares/{share_id}", {"enabled": False, "daily_limit": 5})):
        answer = answer_of(project, "PUT", path, json=body)
        assert answer.ok and answer.json()["code"] == 0, (path, answer.text)
    assert engine.database.query("SELECT status FROM milestones") == [("in_progress",)]
    assert engine.database.query("SELECT enabled FROM share_configs") == [(False,)]


@pytest.mark.timeout(600)
def test_agents_role_library_and_flows_are_refused_past_the_bound_and_the_engines_notices_are_not(
        engine):
    bound, big = 64 * MiB, 4 * MiB
    project = filled(engine, bound, 3 * MiB)
    flow = {"flow_id": "f", "name": "f",
            "yaml_content": "nodes: [{id: a, type: wait, on_complete: b}, {id: b, type: wait}]"}
    for path, body in (("/flow/definitions", flow), ("/flow/definitions/f/activate", None)):
        answer = answer_of(project, "POST", path, json=body)
        assert answer.ok and answer.json()["code"] == 0, (path, answer.text)
    started_flow = answer_of(project, "POST", "/flow/instances", json={"flow_id": "f"})
    assert started_flow.ok and started_flow.json()["code"] == 0, started_flow.text
    instance = started_flow.json()["data"]["instance_id"]
    contexts = "SELECT count(*) FROM flow_instances WHERE length(context::text) > 1000"
    agent = answer_of(project, "POST", "/agent-org/agents",
                      json={"project_id": project.id, "name": "small", "role": "r",
                            "type": "worker", "owner_id": "u42"})
    assert agent.ok and agent.json()["code"] == 0, agent.text
    mail = answer_of(project, "POST", "/connectors",
                     json={"name": "邮件", "type": "email", "provider": "email",
                           "config": {"smtp_host": "127.0.0.1", "smtp_port": 9}})
    assert mail.ok and mail.json()["code"] == 0, mail.text
    grant = {"connector_id": mail.json()["data"]["connector_id"], "scope": text(big)}
    offline = answer_of(project, "POST", "/flow/offline-tasks", json={"title": "盖章"})
    assert offline.ok and offline.json()["code"] == 0, offline.text
    offline_task = f"/flow/offline-tasks/{offline.json()['data']['task_id']}"
    for table, key in (("approval_requests", "request_id"), ("compliance_logs", "log_id")):
        extra = ", trigger, layer, content, action" if table == "compliance_logs" else ", title"
        values = ", 'c', 'l', 'x', 'block'" if table == "compliance_logs" else ", 't'"
        engine.database.query(
            f"INSERT INTO {table} ({key}, status{extra}, created_at, updated_at)"
            f" VALUES ('r', 'pending'{values}, now(), now()) RETURNING id")
    offline_left = ("SELECT (SELECT count(*) FROM offline_tasks WHERE status <> 'pending'"
                    " OR jsonb_array_length(thread_context) > 0 OR COALESCE(feedback, '') <> '')"
                    " + (SELECT count(*) FROM offline_task_messages)")

    # Each route, a body that does not fit, and what must still hold of its table afterwards.
    routes = [
        ("POST", "/agent-org/agents",
         {"project_id": project.id, "name": "big", "role": "r", "type": "worker",
          "owner_id": "u42", "human_red_line": text(big)}, "SELECT count(*) FROM agents", 1),
        ("POST", f"/agent-org/agents/{agent.json()['data']['agent_id']}/connectors", grant,
         "SELECT count(*) FROM agent_connectors", 0),
        ("POST", "/agent-org/role-templates",
         {"category": "software", "role_key": "big", "role_name": "b",
          "role_description": text(big)},
         "SELECT count(*) FROM role_template_records WHERE role_key = 'big'", 0),
        ("PUT", "/agent-org/roles/pm?category=software",
         {"role_name": "pm", "responsibility_boundary": text(big)},
         "SELECT count(*) FROM role_template_records WHERE length(responsibility_boundary) > 1000",
         0),
        ("POST", "/flow/definitions", dict(flow, description=text(big)),
         "SELECT count(*) FROM flow_definitions WHERE length(description) > 0", 0),
        ("POST", "/flow/instances", {"flow_id": "f", "context": {"notes": text(big)}},
         "SELECT count(*) FROM flow_instances", 1),
        ("POST", f"/flow/instances/{instance}/advance",
         {"edge_kind": "on_complete", "context": {"notes": text(big)}},
         "SELECT count(*) FROM flow_instances WHERE current_node_id <> 'a'", 0),
        ("POST", "/flow/offline-tasks", {"title": "大", "description": text(big)},
         "SELECT count(*) FROM offline_tasks", 1),
        ("POST", f"{offline_task}/thread", {"content": text(big)}, offline_left, 0),
        ("POST", f"{offline_task}/complete", {"feedback": text(big)}, offline_left, 0),
        ("POST", "/flow/approvals/r/reject", {"comment": text(big)},
         "SELECT count(*) FROM approval_requests WHERE status <> 'pending'", 0),
        ("POST", "/flow/compliance/r/approve", {"comment": text(big)},
         "SELECT count(*) FROM compliance_logs WHERE status <> 'pending'", 0),
    ]
    each_refused(engine, project, routes, bound)
    assert engine.database.query(contexts)[0][0] == 0

    # A step that fits is taken as before.
    step = answer_of(project, "POST", f"/flow/instances/{instance}/advance",
                     json={"edge_kind": "on_complete", "context": {"ok": 1}})
    assert step.ok and step.json()["data"]["current_node_id"] == "b", step.text
    # And a decision without a comment is made, and an offline task closed with a short feedback.
    for path, body in (("/flow/approvals/r/approve", None), (f"{offline_task}/complete",
                                                             {"feedback": "已盖"})):
        answer = answer_of(project, "POST", path, json=body)
        assert answer.ok and answer.json()["code"] == 0, (path, answer.text)

    # Past the bound, what the engine says of its own is still recorded.
    project.command(f"head -c {4 * MiB} /dev/zero >more; echo")
    ended = answer_of(project, "POST", f"/projects/{project.id}/autoops/terminate",
                      json={"reason": "收工"})
    assert ended.ok and ended.json()["code"] == 0, ended.text
    assert engine.database.query(
        "SELECT count(*) FROM notifications WHERE title = '项目已终止'")[0][0] == 1


@pytest.fixture
def small_images():
    """A provider of images on loopback whose images take next to no room."""
    provider = ImageProvider(64)
    yield provider
    provider.close()


def edge_text(engine, clean_text):
    return requests.post(f"{engine.url}/api/v1/edge/upload", timeout=60,
                         headers={"Authorization": f"Bearer {EDGE_TOKEN}"},
                         files={"meta": (None, json.dumps({"clean_text": clean_text}))})


@pytest.mark.timeout(600)
def test_advice_media_webhooks_deliveries_and_report_lists_are_refused_past_the_bound(
        engine, small_images):
    # An edge node's text is at most 2 MB: the room left is less.
    bound, big = 64 * MiB, 2_000_000
    engine.settings["platform"]["edge_token"] = EDGE_TOKEN
    made_by(engine, small_images)
    project = filled(engine, bound, MiB + MiB // 2, features=("report",))
    engine.database.query(
        "INSERT INTO growth_advice (project_id, advice_id, type, title, reason, status,"
        " skills_draft, evidence, created_at, updated_at) VALUES (%s, 'adv-1', 'role_add',"
        " 't', 'small', 'pending', '[]', '[]', now(), now())", project.id)
    engine.database.query(
        "INSERT INTO acceptance_records (accept_id, project_id, task_id, executor_id,"
        " acceptor_id, verdict, created_at) VALUES ('acc-1', %s, 't', 'e', 'a', 'pass', now())",
        project.id)
    engine.database.query(
        "INSERT INTO optimization_reports (report_id, level, trigger_type, target_type,"
        " suggestions, optimized_skills, optimized_flow, created_at, updated_at)"
        " VALUES ('rep-1', 'deep', 'manual', 'global', '[]', '{}', '{}', now(), now())")
    advice = f"/projects/{project.id}/org/advice/adv-1"
    feedback = "/optimization/reports/rep-1/feedback"
    review = f"/projects/{project.id}/autoops/acceptance-records/acc-1/human-review"
    webhook = {"name": "w", "url": "http://127.0.0.1:9/"}
    routes = [
        ("POST", f"{advice}/decline", {"reason": text(big)},
         "SELECT count(*) FROM growth_advice WHERE reason <> 'small'", 0),
        ("POST", f"{advice}/accept", {"modified": {"reason": text(big)}},
         "SELECT count(*) FROM growth_advice WHERE status <> 'pending'", 0),
        ("POST", "/media/image/generate", {"prompt": text(big)},
         "SELECT count(*) FROM media_tasks", 0),
        ("POST", "/webhooks", webhook | {"events": [text(big)]},
         "SELECT count(*) FROM webhook_configs", 0),
        ("PUT", "/reports/config", {"project_id": project.id, "recipients": [text(big)]},
         "SELECT count(*) FROM report_configs WHERE recipients::text <> '[]'", 0),
        ("POST", review, {"action": "approve", "comment": text(big // 2)},
         "SELECT count(*) FROM acceptance_records WHERE human_status <> 'pending'", 0),
        ("POST", feedback, {"feedback": text(big), "is_effective": True},
         "SELECT count(*) FROM optimization_reports WHERE is_effective", 0),
        ("PUT", "/optimization/settings", {"regular": {"prompt": text(big)}},
         "SELECT count(*) FROM local_settings WHERE octet_length(value) > 100000", 0),
    ]
    each_refused(engine, project, routes, bound)
    refused(edge_text(engine, text(big)), bound)
    assert rows(engine, "edge_documents") == 0

    # What fits is kept as before: a decline's reason follows the advice's own.
    for method, path, body in (("POST", f"{advice}/decline", {"reason": "later"}),
                               ("POST", "/media/image/generate", {"prompt": "a cat"}),
                               ("POST", "/webhooks", webhook | {"events": ["done"]}),
                               ("PUT", "/reports/config",
                                {"project_id": project.id, "recipients": ["ops"]}),
                               ("POST", review, {"action": "approve", "comment": "fine"}),
                               ("POST", feedback, {"feedback": "useful", "is_effective": True}),
                               ("PUT", "/optimization/settings",
                                {"regular": {"prompt": "shorter"}})):
        answer = answer_of(project, method, path, json=body)
        assert answer.ok and answer.json()["code"] == 0, (path, answer.text[:2000])
    delivered = edge_text(engine, "notes")
    assert delivered.ok and delivered.json()["code"] == 0, delivered.text
    assert engine.database.query("SELECT reason, status FROM growth_advice") == [
        ("small；拒绝原因：later", "declined")]
    assert [rows(engine, table) for table in ("media_tasks", "webhook_configs",
                                              "edge_documents")] == [1, 1, 1]
    assert engine.database.query("SELECT feedback, is_effective FROM optimization_reports") == [
        ("useful", True)]
    settings = answer_of(project, "GET", "/optimization/settings").json()["data"]
    assert settings["regular"]["prompt"] == "shorter", settings


@pytest.mark.timeout(600)
def test_declines_prompts_webhooks_and_report_lists_sent_at_once_stay_within_the_bound(
        engine, small_images):
    bound, size = 64 * MiB, 4_000_000
    made_by(engine, small_images)
    project = filled(engine, bound, 20 * MiB, features=("report",))
    engine.database.query(
        "INSERT INTO growth_advice (project_id, advice_id, type, title, reason, status,"
        " skills_draft, evidence, created_at, updated_at) VALUES (%s, 'adv-1', 'role_add',"
        " 't', '', 'pending', '[]', '[]', now(), now())", project.id)
    kinds = [
        ("POST", f"/projects/{project.id}/org/advice/adv-1/decline", lambda t: {"reason": t}),
        ("POST", "/media/image/generate", lambda t: {"prompt": t}),
        ("POST", "/webhooks", lambda t: {"name": "w", "url": "http://127.0.0.1:9/",
                                         "events": [t]}),
    ]

    def send(index):
        method, path, body = kinds[index % len(kinds)]
        return answer_of(project, method, path, json=body(text(size)))

    accepted = sent_at_once(send, 12, bound)
    declines = engine.database.query(
        "SELECT (length(reason) + 1) / %s FROM growth_advice", size + 6)[0][0]
    kept = declines + rows(engine, "media_tasks") + rows(engine, "webhook_configs")
    print(f"12 declines, prompts and webhooks of {size} bytes at once in 20 MiB: "
          f"{len(accepted)} kept")
    assert 0 < len(accepted) < 12 and kept == len(accepted), accepted
    assert len(accepted) * size <= 20 * MiB

    # What they keep is counted again at start, a report list among it.
    engine.stop()
    engine.start()
    for index in range(len(kinds)):
        refused(send(index), bound)
    refused(answer_of(project, "PUT", "/reports/config",
                      json={"project_id": project.id, "recipients": [text(size)]}), bound)


# Prints 4 MiB that the database cannot compress.
NOISE = "node -e \"process.stdout.write(require('crypto').randomBytes(3 << 20).toString('base64'))\""


@pytest.mark.timeout(600)
def test_deploy_logs_count_against_the_bound_and_past_it_say_so_in_their_place(engine):
    bound = 64 * MiB
    project = filled(engine, bound, 10 * MiB, features=("deploy",))
    # A site whose build prints 8 MiB into its job's log; npm is kept off any registry.
    site = project.work / "site"
    site.mkdir()
    (site / "package.json").write_text(json.dumps({
        "name": "site", "version": "1.0.0",
        "scripts": {"preinstall": NOISE, "build": f"{NOISE} && mkdir -p dist && echo hi >dist/i"}}))
    (site / ".npmrc").write_text(
        "offline=true\naudit=false\nfund=false\nupdate-notifier=false\nregistry=http://127.0.0.1:9/\n")
    for path in (site, site / "package.json", site / ".npmrc"):
        os.chown(path, UID_BASE + 7, UID_BASE + 7)

    def deploy(_):
        return answer_of(project, "POST", "/deploy/start",
                         json={"project_id": 7, "deploy_type": "spa", "source_dir": "site"})

    with ThreadPoolExecutor(12) as pool:
        answers = list(pool.map(deploy, range(12)))
    assert all(answer.ok and answer.json()["code"] == 0 for answer in answers), answers
    logs = "SELECT count(*), sum(pg_column_size(build_log)) FROM deploy_jobs"
    assert eventually(lambda: engine.database.query(
        "SELECT count(*) FROM deploy_jobs WHERE completed_at IS NULL")[0][0] == 0, limit=300)
    jobs, kept = engine.database.query(logs)[0]
    print(f"12 deploys of 8 MiB logs with 10 MiB of room: their logs {kept / MiB:.1f} MiB")
    assert jobs == 12 and 8 * MiB < kept <= 10 * MiB, (jobs, kept)
    notes = engine.database.query(
        "SELECT build_log FROM deploy_jobs WHERE build_log LIKE '%build_log not kept: %'")
    assert len(notes) == 11 and all(past(bound) in note for (note,) in notes), notes

    # The logs are counted again at start: a text that the room left would have taken is refused.
    engine.stop()
    engine.start()
    refused(post_event(project, text(3 * MiB)), bound)


@pytest.mark.timeout(600)
def test_regulations_sent_at_once_keep_their_change_log_within_the_bound(engine):
    bound, room = 64 * MiB, 24 * 1024
    project = filled(engine, bound, room)
    logs = "SELECT count(*), COALESCE(sum(octet_length(detail::text) + octet_length(reason)), 0)" \
           " FROM change_logs WHERE action = 'regulation'"

    def regulate(index):
        return answer_of(project, "PUT", "/projects/7/org/regulations/autonomy",
                         json={"value": 5 * (index % 20 + 1)})

    with ThreadPoolExecutor(50) as pool:
        answers = [answer.json() for answer in pool.map(regulate, range(400))]
    applied = [answer for answer in answers if answer["code"] == 0]
    written, texts = engine.database.query(logs)[0]
    print(f"400 regulations at once in {room // 1024} KiB of room: {len(applied)} written,"
          f" their change log {texts} bytes")
    # The room that `filled` leaves is short of its page or so.
    assert 0 < len(applied) < 400 and written == len(applied) and texts <= room + 4096
    # Refused by a few bytes, which the refusal gives beside the bound.
    assert all(answer["code"] == 1001 and "past `agent.max_disk` (64.0 MiB" in answer["message"]
               for answer in answers if answer not in applied), answers


def worker(project):
    """Hires a worker for the project, and gives its id."""
    made = answer_of(project, "POST", "/agent-org/agents",
                     json={"project_id": project.id, "name": "w", "role": "r", "type": "worker",
                           "owner_id": "u42"})
    assert made.ok and made.json()["code"] == 0, made.text
    return made.json()["data"]["agent_id"]


# What is asked for, given the project, what `prepare` made for it and the request's number; its
# table, the texts of its rows, the features that it needs and what it needs made first. Rows of
# short texts, asked for without end, grow the table as surely as long ones.
ASKED_ROWS = {
    "runs": (lambda project, _, index: ("/agent-runs", {
        "agent_id": f"{index:064}", "event_id": "e" * 64, "task_goal": "g",
        "trigger_mode": "background", "project_id": int(project.id)}),
        "agent_runs", "octet_length(agent_id) + octet_length(event_id)", (), None),
    "prices": (lambda project, _, index: (f"/ledger/amoeba/prices?project_id={project.id}", {
        "prices": [{"provider_role": f"{index:064}", "consumer_role": "c" * 64, "price": 1}]}),
        "amoeba_internal_prices", "octet_length(provider_role) + octet_length(consumer_role)", (),
        None),
    "reports": (lambda project, _, index: ("/reports/generate", {
        "project_id": project.id, "report_type": "daily"}),
        "report_records", "octet_length(summary) + octet_length(content)", ("report",), None),
    "analyses": (lambda project, _, index: (f"/projects/{project.id}/autoops/analyze", {
        "type": f"{index:032}"}),
        "ai_reports", "octet_length(type) + octet_length(content::text)", (), None),
    "performance": (lambda project, agent, index: ("/agent-org/performance", {
        "agent_id": agent, "task_id": f"t{index}", "user_feedback": "f" * 100}),
        "agent_performance", "octet_length(task_id) + octet_length(user_feedback)", (), worker),
}


@pytest.mark.timeout(600)
def test_stage_transitions_and_their_rollback_keep_within_the_bound(engine):
    bound, room = 64 * MiB, 24 * 1024
    project = filled(engine, bound, room)
    stages = ("growth", "scale", "maturity", "startup")
    logs = "SELECT COALESCE(sum(octet_length(detail::text) + octet_length(reason)" \
           " + octet_length(rollback_point)), 0) FROM change_logs WHERE action LIKE 'transition%'"

    def move(index):
        # Each hires two roles of its own, so each snapshot holds the chart that the others grew.
        return answer_of(project, "POST", "/projects/7/org/transition",
                         json={"target_stage": stages[index % 4],
                               "roles": [f"role-{index}-a", f"role-{index}-b"]}).json()

    with ThreadPoolExecutor(20) as pool:
        answers = list(pool.map(move, range(60)))
    moved = [answer for answer in answers if answer["code"] == 0]
    # A refusal by a few bytes gives them beside the bound.
    over = "past `agent.max_disk` (64.0 MiB"
    past_bound = [answer for answer in answers if over in answer["message"]]
    texts = engine.database.query(logs)[0][0]
    hired = engine.database.query("SELECT count(*) FROM agents WHERE role LIKE 'role-%'")[0][0]
    print(f"60 transitions at once in {room // 1024} KiB of room: {len(moved)} made,"
          f" {len(past_bound)} refused past the bound, their change log {texts} bytes")
    assert moved and past_bound and texts <= room, (len(moved), texts)
    # One refused past the bound hired nobody; the others only named the stage it was already at.
    assert hired == 2 * len(moved), (hired, len(moved))
    assert all(answer["code"] == 1001 for answer in answers if answer not in moved), answers
    assert all(answer in past_bound or "与当前阶段相同" in answer["message"]
               for answer in answers if answer not in moved), answers

    # What room the transitions left is taken by dials, and then a rollback changes nothing.
    for index in range(2000):
        answer = answer_of(project, "PUT", "/projects/7/org/regulations/autonomy",
                           json={"value": 5 * (index % 20 + 1)})
        if answer.json()["code"] != 0:
            assert answer.json()["code"] == 1001 and over in answer.json()["message"], answer.text
            break
    else:
        pytest.fail("the dials were never refused")
    state = "SELECT config FROM project_config WHERE project_id = '7'"
    before = engine.database.query(state)
    assert before and "org_stage" in before[0][0], before
    answer = answer_of(project, "POST", "/projects/7/org/transition/rollback")
    assert answer.status_code == 400 and answer.json()["code"] == 1001, answer.text
    assert over in answer.json()["message"], answer.text
    assert engine.database.query(state) == before
    assert engine.database.query(
        "SELECT count(*) FROM change_logs WHERE action = 'transition_rollback'")[0][0] == 0
    assert engine.database.query(
        "SELECT count(*) FROM agents WHERE role LIKE 'role-%' AND status = 'inactive'")[0][0] == 0


@pytest.mark.timeout(600)
def test_the_roles_a_transition_was_asked_for_count_in_its_decision_trace(engine):
    bound, room = 64 * MiB, 4 * MiB
    project = filled(engine, bound, room)

    def move(index, roles):
        return answer_of(project, "POST", "/projects/7/org/transition",
                         json={"target_stage": ("growth", "scale")[index % 2], "roles": roles})

    # Roles that already serve hire nobody, but the trace keeps them all, as they were asked, in
    # an order that the database can compress little.
    serving = [text(32) for _ in range(200)]
    assert move(0, serving).json()["code"] == 0
    made = 0
    while made < 8:
        answer = move(made + 1, random.choices(serving, k=60_000))
        if answer.json()["code"] != 0:
            refused(answer, bound)
            break
        made += 1
    traces = engine.database.query(
        "SELECT count(*), COALESCE(sum(pg_column_size(input_snapshot)), 0)"
        " FROM decision_traces WHERE entity_type = 'org_transition'")[0]
    print(f"transitions asked for 60,000 roles that serve in {room // MiB} MiB of room:"
          f" {made} made, their traces {traces[1] / MiB:.1f} MiB stored")
    assert made < 8 and traces[0] == made + 1 and traces[1] <= room, traces


@pytest.mark.timeout(300)
def test_a_stage_sensed_past_the_bound_is_answered_and_keeps_no_trace(engine):
    bound, room = 64 * MiB, 24 * 1024
    project = filled(engine, bound, room)
    traces = "SELECT count(*), COALESCE(sum(octet_length(input_snapshot::text)" \
             " + octet_length(rules_hit::text)), 0) FROM decision_traces" \
             " WHERE entity_type = 'org_stage'"
    answers = [answer_of(project, "POST", "/projects/7/org/stage/sense").json()
               for _ in range(150)]
    kept, texts = engine.database.query(traces)[0]
    print(f"150 sensings in {room // 1024} KiB of room: {kept} traces kept, {texts} bytes")
    assert all(answer["code"] == 0 and answer["data"]["current_stage"] for answer in answers)
    assert 0 < kept < 150 and texts <= room, (kept, texts)


@pytest.mark.timeout(300)
def test_a_hire_undone_with_a_reason_past_the_bound_changes_nothing(engine):
    bound = 64 * MiB
    project = filled(engine, bound, 64 * 1024)
    moved = answer_of(project, "POST", "/projects/7/org/transition",
                      json={"target_stage": "growth", "roles": ["writer"]})
    assert moved.json()["code"] == 0, moved.text
    (advice,), = engine.database.query(
        "SELECT advice_id FROM growth_advice WHERE role_key = 'writer' AND status = 'applied'")
    serving = "SELECT count(*) FROM agents WHERE role = 'writer' AND status <> 'inactive'"

    # The reason is kept twice by the change log, so half the room does not fit.
    undo = f"/projects/7/org/advice/{advice}/rollback"
    answer = answer_of(project, "POST", undo, json={"reason": text(40 * 1024)})
    assert answer.status_code == 400 and answer.json()["code"] == 1001, answer.text
    assert "past `agent.max_disk` (64.0 MiB" in answer.json()["message"], answer.text
    assert engine.database.query(serving)[0][0] == 1
    answer = answer_of(project, "POST", undo, json={"reason": "hired by mistake"})
    assert answer.json()["code"] == 0, answer.text
    assert engine.database.query(serving)[0][0] == 0


@pytest.mark.timeout(600)
@pytest.mark.parametrize("kind", ASKED_ROWS)
def test_rows_asked_for_at_once_stay_within_the_bound(engine, kind):
    """Each row is weighed as it is made, and past the bound it is refused: an agent run so refused
    never starts, and a report so refused is not stored. A performance record's feedback is a long
    text, but one of a hundred bytes shows as well that each is weighed in turn."""
    request, table, texts_of, features, prepare = ASKED_ROWS[kind]
    bound, room = 64 * MiB, 24 * 1024
    project = filled(engine, bound, room, features)
    made_first = prepare(project) if prepare else None

    def send(index):
        path, body = request(project, made_first, index)
        return answer_of(project, "POST", path, json=body)

    with ThreadPoolExecutor(50) as pool:
        answers = [answer.json() for answer in pool.map(send, range(400))]
    accepted = [answer for answer in answers if answer["code"] == 0]
    # Refused by a few bytes, which the refusal gives beside the bound.
    assert all(answer["code"] == 1001 and "past `agent.max_disk` (64.0 MiB" in answer["message"]
               for answer in answers if answer not in accepted), answers
    made, texts = engine.database.query(
        f"SELECT count(*), COALESCE(sum({texts_of}), 0) FROM {table}")[0]
    print(f"400 {kind} at once in {room // 1024} KiB of room: {len(accepted)} made,"
          f" {texts} bytes of their texts")
    assert 0 < len(accepted) < 400 and made == len(accepted)
    assert texts <= room + 4096


@pytest.mark.timeout(600)
def test_prices_saved_before_a_later_one_of_their_list_fails_still_count(engine):
    """A list of prices is saved in its order, so a price that is not there stops the list after
    the new ones before it were kept: those count as well, and lists sent again and again stop at
    the bound."""
    bound, room = 64 * MiB, 24 * 1024
    project = filled(engine, bound, room)
    answers = []
    for index in range(400):
        prices = [{"provider_role": f"{index:064}", "consumer_role": "c" * 64, "price": 1},
                  {"id": 999_999, "provider_role": "p", "consumer_role": "c", "price": 1}]
        answer = answer_of(project, "POST", f"/ledger/amoeba/prices?project_id={project.id}",
                           json={"prices": prices})
        answers.append(answer.json())
        if answer.json()["code"] == 1001:
            break
    assert {answer["code"] for answer in answers[:-1]} == {4000}, answers[:3]
    refused_answer = answers[-1]
    assert (refused_answer["code"] == 1001
            and "past `agent.max_disk` (64.0 MiB" in refused_answer["message"]), refused_answer
    texts = engine.database.query(
        "SELECT COALESCE(sum(octet_length(provider_role) + octet_length(consumer_role)), 0)"
        " FROM amoeba_internal_prices")[0][0]
    assert texts <= room + 4096, texts


@pytest.mark.timeout(600)
def test_share_visitors_sessions_are_kept_within_the_bound_and_the_visitors_answered(
        engine, model):
    """Each visitor's first question makes a session, weighed as it is made: past the bound it is
    not kept, and the visitor is answered all the same."""
    engine.settings["llm"] = model.settings()
    bound, room = 64 * MiB, 24 * 1024
    project = filled(engine, bound, room)
    token, share_id = "t" * 43, "0" * 36
    engine.database.query(
        "INSERT INTO share_configs (share_id, project_id, name, token_hash, kb_ids, enabled,"
        " rate_limit_per_min, daily_limit, created_at, updated_at)"
        " VALUES (%s, %s, 'faq', %s, '[]', true, 100000, 0, now(), now())",
        share_id, project.id, hashlib.sha256(token.encode()).hexdigest())

    def ask(index):
        return requests.post(f"{engine.url}/api/v1/public/chat/stream", timeout=120,
                             headers={"X-Share-Token": token},
                             json={"session_id": f"{index:064}", "question": "几点开门？"})

    # The stand-in model takes a few at a time.
    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(ask, range(400)))
    made, texts = engine.database.query(
        "SELECT count(*), COALESCE(sum(octet_length(session_id) + octet_length(share_id)), 0)"
        " FROM share_sessions")[0]
    print(f"400 visitors at once in {room // 1024} KiB of room: {made} sessions kept,"
          f" {texts} bytes of their texts")
    unanswered = [answer for answer in answers
                  if answer.status_code != 200 or "event: done" not in answer.text]
    assert not unanswered, (len(unanswered), unanswered[0].status_code, unanswered[0].text[:300])
    assert 0 < made < 400 and texts <= room + 4096, (made, texts)
    # A visitor whose session was kept asks again and adds nothing.
    (kept,), = engine.database.query("SELECT session_id FROM share_sessions LIMIT 1")
    again = requests.post(f"{engine.url}/api/v1/public/chat/stream", timeout=120,
                          headers={"X-Share-Token": token},
                          json={"session_id": kept, "question": "还有吗？"})
    assert again.status_code == 200 and "event: done" in again.text
    assert rows(engine, "share_sessions") == made


@pytest.mark.timeout(600)
def test_visitors_of_a_full_project_do_not_make_the_engine_count_its_rows_anew(engine, model):
    """Anyone holding a share link may ask: on a project that is full, the visitor's session is
    left out by the count as it stands, while a signed write that is refused has the project's
    rows counted anew first. So a visitor's question costs far less than such a refusal, however
    many rows the project keeps."""
    engine.settings["llm"] = model.settings()
    bound = 64 * MiB
    project = started(engine, max_disk=bound)
    assert post_event(project, "seed").json()["code"] == 0
    query = engine.database.query
    columns = [name for (name,) in query(
        "SELECT column_name FROM information_schema.columns"
        " WHERE table_name = 'events' AND column_name <> 'id'")]
    made = {"content": "array_to_string(array(SELECT md5(random()::text || g || h)"
                       " FROM generate_series(1, 16) h), '')",
            "event_id": "gen_random_uuid()::text"}
    # Many rows of text that does not compress, past the bound, counted at start.
    query(f"INSERT INTO events ({', '.join(columns)})"
          f" SELECT {', '.join(made.get(name, name) for name in columns)}"
          " FROM events, generate_series(1, 160000) g")
    engine.stop()
    engine.start()
    token = "t" * 43
    query("INSERT INTO share_configs (share_id, project_id, name, token_hash, kb_ids, enabled,"
          " rate_limit_per_min, daily_limit, created_at, updated_at)"
          " VALUES (%s, %s, 'faq', %s, '[]', true, 100000, 0, now(), now())",
          "0" * 36, project.id, hashlib.sha256(token.encode()).hexdigest())

    def timed(send):
        started_at = time.monotonic()
        answer = send()
        return time.monotonic() - started_at, answer

    def ask(index):
        return requests.post(f"{engine.url}/api/v1/public/chat/stream", timeout=120,
                             headers={"X-Share-Token": token},
                             json={"session_id": f"{index:064}", "question": "几点开门？"})

    refusals = [timed(lambda: post_event(project, "x" * 1024)) for _ in range(5)]
    for _, answer in refusals:
        refused(answer, bound)
    questions = [timed(lambda: ask(index)) for index in range(10)]
    assert all(answer.status_code == 200 and "event: done" in answer.text
               for _, answer in questions)
    assert rows(engine, "share_sessions") == 0
    recounted = statistics.median(seconds for seconds, _ in refusals)
    asked = statistics.median(seconds for seconds, _ in questions)
    print(f"on a full project: a refused event {recounted:.3f} s, a visitor's question {asked:.3f} s")
    assert asked * 3 < recounted, (asked, recounted)


def register(engine, client_id):
    """What the engine acknowledges to a node that registers as `client_id` under the shared
    token."""
    link = websocket.create_connection(
        engine.url.replace("http", "ws") + "/ws/edge", timeout=60,
        header=[f"Authorization: Bearer {EDGE_TOKEN}"])
    try:
        link.send(json.dumps({"type": "register", "id": "r", "payload": {
            "client_id": client_id, "device_name": "d" * 128, "version": "v" * 32}}))
        while True:
            message = json.loads(link.recv())
            if message["type"] == "register_ack":
                return message
    finally:
        link.close()


@pytest.mark.timeout(600)
def test_edge_nodes_that_register_at_once_are_kept_within_the_bound(engine):
    """Any node with the project's token may register client ids: each new one is weighed by its
    row, and past the bound it is refused and not kept; one already kept still
    registers."""
    engine.settings["platform"]["edge_token"] = EDGE_TOKEN
    bound, room = 64 * MiB, 24 * 1024
    filled(engine, bound, room)

    with ThreadPoolExecutor(16) as pool:
        acks = list(pool.map(lambda index: register(engine, f"{index:064}"), range(200)))
    accepted = [ack for ack in acks if ack["status"] == "ok"]
    made, texts = engine.database.query(
        "SELECT count(*), COALESCE(sum(octet_length(client_id) + octet_length(device_name)"
        " + octet_length(version)), 0) FROM edge_clients")[0]
    print(f"200 nodes at once in {room // 1024} KiB of room: {len(accepted)} kept,"
          f" {texts} bytes of their texts")
    # A node that finds no room is told, as for any row that could not be stored, to come back.
    assert all(ack["status"] == "rejected" and ack["error"] == "在线状态落库失败，注册被拒（请稍后重连）"
               for ack in acks if ack not in accepted), acks
    assert 0 < len(accepted) < 200 and made == len(accepted), (len(accepted), made)
    assert texts <= room + 4096
    (known,), = engine.database.query("SELECT client_id FROM edge_clients LIMIT 1")
    assert register(engine, known)["status"] == "ok"
