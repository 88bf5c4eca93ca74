"""Every example of docs/api.md, called in its order against a platform and an engine, so that the
page says what the programs answer."""

import pathlib
import subprocess
import time

import pytest
import requests
import yaml

import api_examples
import stand_ins
from programs import merged
from signing import Signed

PAGE = pathlib.Path(__file__).parents[2] / "docs" / "api.md"
# Rounds run in the background: a read is repeated until its answer has the shape shown.
SETTLING = 180
# The first calls that the page must show, whatever else it shows.
SHOWN = {
    "POST /api/v1/auth/login", "POST /api/v1/companies", "POST /api/v1/companies/:/projects",
    "POST /api/v1/projects/:/autoops/tasks", "POST /api/v1/projects/:/autoops/start",
    "GET /api/v1/projects/:/autoops/rounds", "GET /api/v1/projects/:/autoops/billing",
    "GET /api/v1/ledger/balance", "POST /api/v1/kb/bases", "POST /api/v1/kb/documents/upload",
    "POST /api/v1/kb/search", "POST /api/v1/chat/conversations",
    "POST /api/v1/chat/conversations/:/stream", "POST /api/v1/backup/run",
    "POST /api/v1/backup/:/restore", "POST /api/v1/edge/register",
}


def route(call):
    return f"{call.method} {api_examples.PLACEHOLDER.sub(':', call.path.split('?')[0])}"


def form(body, values):
    """A multipart body: a field a line, `name=value`, or `name=@file` with the file's lines after
    it, indented by four blanks."""
    fields, files = {}, {}
    for line in body.splitlines():
        if line.startswith("    "):
            name, (file_name, content) = next(reversed(files.items()))
            files[name] = (file_name, content + line[4:].encode() + b"\n")
        else:
            name, value = api_examples.text_filled(line, values).split("=", 1)
            if value.startswith("@"):
                files[name] = (value[1:], b"")
            else:
                fields[name] = value
    return fields, files


def send(call, values, secret):
    url = api_examples.text_filled(f"{values[call.server]}{call.path}", values)
    # The signature makes its own headers.
    headers = {name: api_examples.text_filled(value, values)
               for name, value in call.headers.items()
               if name not in ("Host", "X-Timestamp", "X-Signature")}
    arguments = {}
    if headers.get("Content-Type") == "multipart/form-data":
        del headers["Content-Type"]
        arguments["data"], arguments["files"] = form(call.body, values)
    else:
        arguments["data"] = api_examples.filled(call.body, values).encode()
        if call.body:
            headers.setdefault("Content-Type", "application/json")
    if "X-Signature" in call.headers:
        arguments["auth"] = Signed(secret, headers["X-Project-ID"], headers["X-User-ID"])
    return requests.request(call.method, url, headers=headers, timeout=120, **arguments)


def answer_errors(call, answer, values):
    if call.stream:
        if not answer.headers.get("Content-Type", "").startswith("text/event-stream"):
            return [f"not a stream: {answer.text[:300]}"]
        expected = api_examples.frames(call.answer, parse=api_examples.skeleton)
        return api_examples.stream_errors(expected, api_examples.frames(answer.text), values)
    envelope = answer.json()
    if envelope.get("code") != 0:
        return [f"code {envelope.get('code')}: {envelope.get('message')}"]
    return api_examples.shape_errors(api_examples.skeleton(call.answer), envelope.get("data"),
                                     values)


def attach(engine, settings, values, model):
    """Starts the engine with what the page says, and stand-ins for the model and the coding agent.
    A code backup is of the git repository in which the engine works."""
    engine.settings = merged(engine.settings, yaml.safe_load(api_examples.text_filled(settings, values)))
    engine.settings["platform"]["billing_report_interval"] = "200ms"
    engine.settings |= {
        "llm": model.settings(),
        "agent": {"kestrix_binary": stand_ins.CODING_AGENT,
                  "kestrix_work_dir": str(engine.directory / "work")},
    }
    git = ["git", "-c", "user.name=engine", "-c", "user.email=engine@example.com"]
    subprocess.run([*git, "init", "-q"], cwd=engine.directory, check=True)
    (engine.directory / "README.md").write_text("# 示例项目\n")
    subprocess.run([*git, "add", "README.md"], cwd=engine.directory, check=True)
    subprocess.run([*git, "commit", "-qm", "first"], cwd=engine.directory, check=True)
    engine.start()


RECORD = '{"id": {backup}, "status": "completed", "success": true, "end_time": "2026-12-30T03:15:00Z"}'
LISTED = '{"list": [{"status": "done"}]}'


@pytest.mark.parametrize("shown, answer, wrong", [
    (RECORD, {"id": 4, "status": "completed", "success": True, "end_time": "2027-01-01T00:00:00Z"}, ""),
    (RECORD, {"id": 4, "status": "failed", "success": True, "end_time": ""}, "data.status"),
    (RECORD, {"id": 4, "status": "completed", "success": False, "end_time": ""}, "data.success"),
    (RECORD, {"id": 5, "status": "completed", "success": True, "end_time": ""}, "data.id"),
    (RECORD, {"id": 4, "status": "completed", "success": True}, "no key 'end_time'"),
    (RECORD, {"id": 4, "status": "completed", "success": "yes", "end_time": ""}, "data.success"),
    (LISTED, {"list": [{"status": "running"}, {"status": "done"}]}, ""),
    (LISTED, {"list": []}, "the list is empty"),
])
def test_an_answer_that_drifts_from_the_page_is_told(shown, answer, wrong):
    told = " ".join(api_examples.shape_errors(api_examples.skeleton(shown), answer, {"backup": 4}))
    assert wrong in told if wrong else told == ""


@pytest.fixture
def model():
    server = stand_ins.Model()
    yield server
    server.shutdown()


@pytest.mark.timeout(900)
def test_every_example_of_the_api_page_answers_as_shown(platform, engine, model):
    port = engine.settings["server"]["port"]
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    platform.start()
    values = {"platform": platform.url, "engine": engine.url, "engine_port": port}

    found = api_examples.examples(PAGE.read_text())
    calls = [example for example in found if isinstance(example, api_examples.Call)]
    assert SHOWN <= {route(call) for call in calls}
    for example in found:
        if isinstance(example, api_examples.Settings):
            attach(engine, example.text, values, model)
            continue
        assert example.answer is not None, f"{route(example)} shows no answer"
        secret = engine.settings["platform"].get("hmac_secret", "")
        deadline = time.monotonic() + SETTLING
        while True:
            answer = send(example, values, secret)
            known = dict(values)
            errors = answer_errors(example, answer, known)
            if not errors or example.method != "GET" or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert errors == [], f"{example.method} {example.path} answered {answer.text[:2000]}"
        if route(example) == "POST /api/v1/kb/search":
            # The stand-in's vectors, like a model's, find the report that answers the question.
            [found] = answer.json()["data"]
            assert found["score"] > 0.5, found
        values = known
