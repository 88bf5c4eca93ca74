"""Requests that arrive together get what they would one after another."""

import threading

import pytest
import requests

from signing import Signed

RUNS = 4


def at_once(calls):
    """Makes each call from a thread of its own, all let go at one moment; gives their answers in
    the order of the calls."""
    barrier = threading.Barrier(len(calls))
    answers = [None] * len(calls)

    def run(index, call):
        barrier.wait()
        answers[index] = call()

    threads = [threading.Thread(target=run, args=pair) for pair in enumerate(calls)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    return answers


class Engine:
    """The API of a started engine as project 7 and its person see it."""

    def __init__(self, server):
        self.server = server
        self.auth = Signed(server.settings["platform"]["hmac_secret"], "7")
        self.query = server.database.query

    def call(self, method, path, **arguments):
        """Gives the HTTP status and the envelope."""
        answer = requests.request(method, f"{self.server.url}/api/v1{path}", auth=self.auth,
                                  timeout=120, **arguments)
        return answer.status_code, answer.json()

    def ok(self, method, path, **arguments):
        status, envelope = self.call(method, path, **arguments)
        assert status == 200 and envelope["code"] == 0, envelope
        return envelope["data"]

    def auto_ops(self, method, route, body=None):
        return self.call(method, f"/projects/7/autoops/{route}", json=body or {})

    def upload(self, kb_id, name, content):
        return self.call("POST", "/kb/documents/upload",
                         data={"kb_id": kb_id, "company_id": "1", "project_id": "7"},
                         files={"file": (name, content.encode())})

    def new_base(self):
        body = {"name": "notes", "kb_type": "project", "company_id": "1"}
        return self.ok("POST", "/kb/bases", json=body)["kb_id"]


@pytest.fixture
def api(engine):
    engine.use_coding_agent("#!/bin/sh\necho '[Task finished]'\n")
    engine.start()
    engine.database.query("INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
                          " VALUES ('guide', '7', true)")
    return Engine(engine)


def stored_and_running(api):
    config = api.ok("GET", "/projects/7/autoops/config")
    return config["status"], config["loop_running"]


@pytest.mark.parametrize("callers", [2, 8])
def test_starts_and_stops_at_once_leave_the_stored_status_saying_whether_the_loop_runs(
        api, callers):
    for run in range(RUNS):
        routes = ["start" if (index + run) % 2 == 0 else "stop" for index in range(callers)]
        answers = at_once([lambda route=route: api.auto_ops("POST", route) for route in routes])
        assert [status for status, _ in answers] == [200] * callers, answers
        status, running = stored_and_running(api)
        assert (status == "active") == running, (run, status, running)
        # A loop that the row calls stopped would still be found by a later stop.
        _, stop = api.auto_ops("POST", "stop")
        assert stop["data"].get("already_stopped", False) == (status != "active"), (run, stop)


@pytest.mark.parametrize("callers", [2, 8])
def test_of_starts_at_once_only_the_one_that_started_the_loop_is_told_so(api, callers):
    for run in range(RUNS):
        api.auto_ops("POST", "stop")
        before = api.query("SELECT count(*) FROM change_logs WHERE action = 'start'")[0][0]
        answers = at_once([lambda: api.auto_ops("POST", "start")] * callers)
        assert all(status == 200 and body["code"] == 0 for status, body in answers), answers
        told = [body["data"] for _, body in answers if "started_at" in body["data"]]
        assert len(told) == 1, (run, answers)
        after = api.query("SELECT count(*) FROM change_logs WHERE action = 'start'")[0][0]
        assert after - before == 1
        assert stored_and_running(api) == ("active", True)


@pytest.mark.parametrize("callers", [2, 8])
def test_closes_of_one_escalated_task_at_once_accept_one(api, callers):
    for run in range(3):
        task = api.auto_ops("POST", "tasks", {"name": f"对账 {run}", "priority": "P3"})[1]["data"]
        api.query("UPDATE auto_ops_tasks SET status = 'escalated' WHERE task_id = %s",
                  task["task_id"])
        closes = ["finished" if index % 2 == 0 else "cancelled" for index in range(callers)]
        answers = at_once([
            lambda close=close: api.auto_ops("PUT", f"tasks/{task['task_id']}", {"status": close})
            for close in closes
        ])
        codes = sorted(body["code"] for _, body in answers)
        assert codes == [0] + [1001] * (callers - 1), answers
        winner = closes[[body["code"] for _, body in answers].index(0)]
        rows = api.query("SELECT status FROM auto_ops_tasks WHERE task_id = %s", task["task_id"])
        assert rows == [(winner,)]
        updates = api.query("SELECT count(*) FROM change_logs WHERE entity_id = %s AND action ="
                            " 'update'", task["task_id"])
        assert updates == [(1,)]


@pytest.mark.parametrize("callers", [2, 8])
def test_resumes_and_closes_of_one_escalated_task_at_once_leave_it_as_one_of_them_would(
        api, callers):
    for run in range(3):
        task = api.auto_ops("POST", "tasks", {"name": f"续接 {run}", "priority": "P3"})[1]["data"]
        tid = task["task_id"]
        api.query("UPDATE auto_ops_tasks SET status = 'escalated' WHERE task_id = %s", tid)
        closes = [index % 2 == 1 for index in range(callers)]
        answers = at_once([
            (lambda: api.auto_ops("PUT", f"tasks/{tid}", {"status": "finished"})) if close else
            (lambda: api.auto_ops("POST", f"tasks/{tid}/resume", {"decision": "force"}))
            for close in closes
        ])
        assert all(status < 500 for status, _ in answers), answers
        accepted = [close for close, (_, body) in zip(closes, answers) if body["code"] == 0]
        (status, finished), = api.query(
            "SELECT status, finished FROM auto_ops_tasks WHERE task_id = %s", tid)
        # A close takes the task only while it is escalated, and a resume never one that is closed:
        # either one close and nothing else, or every resume and no close.
        if True in accepted:
            assert accepted == [True], (run, answers)
            assert (status, finished) == ("finished", True), (run, answers)
        else:
            assert len(accepted) == closes.count(False), (run, answers)
            assert (status, finished) == ("running", False), (run, answers)


@pytest.mark.parametrize("callers", [2, 8])
def test_one_document_processed_by_many_at_once_is_processed_once_and_none_fails(api, callers):
    kb_id = api.new_base()
    for run in range(3):
        _, uploaded = api.upload(kb_id, f"notes-{run}.md", f"第 {run} 周完成了对账。")
        doc_id = uploaded["data"]["doc_id"]
        answers = at_once([lambda: api.call("POST", f"/kb/documents/{doc_id}/process")] * callers)
        assert [(status, body["code"]) for status, body in answers] == [(200, 0)] * callers, answers
        assert all(body["data"]["status"] == "ready" for _, body in answers)


@pytest.mark.parametrize("callers", [2, 8])
def test_one_file_uploaded_by_many_at_once_is_one_document(api, callers):
    kb_id = api.new_base()
    for run in range(3):
        content = f"同一份文件，第 {run} 次。"
        answers = at_once([lambda: api.upload(kb_id, "same.md", content)] * callers)
        assert all(body["code"] == 0 for _, body in answers), answers
        assert len({body["data"]["doc_id"] for _, body in answers}) == 1, answers
        live = api.query("SELECT count(*) FROM knowledge_documents WHERE kb_id = %s AND"
                         " deleted_at IS NULL", kb_id)
        assert live == [(run + 1,)]
    assert api.ok("GET", f"/kb/bases/{kb_id}")["doc_count"] == 3


@pytest.mark.parametrize("callers", [2, 8])
def test_a_base_deleted_while_many_upload_into_it_keeps_no_document_and_no_file(api, callers):
    uploads = api.server.directory / "data" / "uploads"
    for run in range(3):
        kb_id = api.new_base()
        names = [f"late-{callers}-{run}-{index}.md" for index in range(callers)]
        calls = [lambda: api.call("DELETE", f"/kb/bases/{kb_id}")]
        calls += [lambda name=name: api.upload(kb_id, name, name) for name in names]
        deleted, *answers = at_once(calls)
        assert deleted[1]["code"] == 0, deleted
        for status, body in answers:
            assert body["code"] == 0 or (status, body["code"]) == (404, 4000), body
        live = api.query("SELECT count(*) FROM knowledge_documents WHERE kb_id = %s AND"
                         " deleted_at IS NULL", kb_id)
        assert live == [(0,)]
        left = [path.name for path in uploads.iterdir() if path.name.endswith(tuple(names))]
        assert left == []


@pytest.mark.parametrize("callers", [2, 8])
def test_a_base_deleted_while_its_documents_are_processed_keeps_no_chunk_and_fails_none(
        api, callers):
    for run in range(3):
        kb_id = api.new_base()
        # Long enough that the delete lands while their chunks are being stored.
        text = "\n\n".join(f"第 {run} 段 {index}：" + "对账" * 300 for index in range(150))
        documents = [api.upload(kb_id, f"long-{index}.md", f"{index}\n\n{text}")[1]["data"]["doc_id"]
                     for index in range(callers - 1)]
        calls = [lambda: api.call("DELETE", f"/kb/bases/{kb_id}")]
        calls += [lambda doc_id=doc_id: api.call("POST", f"/kb/documents/{doc_id}/process")
                  for doc_id in documents]
        deleted, *answers = at_once(calls)
        assert deleted[1]["code"] == 0, deleted
        for status, body in answers:
            # A document found just before its base was gone is outside the scope: 403.
            assert body["code"] == 0 or (status, body["code"]) in {(404, 4000), (403, 3000)}, body
        left = api.query("SELECT count(*) FROM knowledge_chunks WHERE kb_id = %s", kb_id)
        assert left == [(0,)]


@pytest.mark.parametrize("callers", [2, 8])
def test_one_email_registered_by_many_at_once_makes_one_user_and_refuses_the_rest(
        platform, callers):
    platform.start()
    person = {"email": f"ann{callers}@example.com", "password": "secret1", "name": "Ann"}

    def register():
        answer = requests.post(f"{platform.url}/api/v1/auth/register", json=person, timeout=60)
        return answer.status_code, answer.json()["code"]

    answers = at_once([register] * callers)
    assert sorted(answers) == [(200, 0)] + [(409, 2004)] * (callers - 1)
    users = platform.database.query("SELECT count(*) FROM users WHERE email = %s", person["email"])
    assert users == [(1,)]
