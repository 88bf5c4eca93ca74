"""A program that the engine builds and hosts for its project lives no longer than the engine."""

import os

import requests

from programs import eventually, marked_processes, new_mark, sleeping_as
from signing import Signed

# Stands in for the compiler: "go build -o DIR ./..." copies the prepared program into DIR.
COMPILER = '#!/bin/sh\ncp cmd_* "$3"\n'
# Says that it started, which its "server.log" then shows, and sleeps under its mark.
PROGRAM = "#!/bin/sh\necho started\n{}\n"


def test_a_stop_signal_to_the_engine_ends_the_hosted_program(engine):
    tools, workspace = engine.directory / "tools", engine.directory / "workspace"
    tools.mkdir()
    (tools / "go").write_text(COMPILER)
    (tools / "go").chmod(0o755)
    engine.environment["PATH"] = f"{tools}:{os.environ['PATH']}"
    engine.settings["agent"] = {"workspace_root": str(workspace)}
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")

    def call(method, path, **body):
        answer = requests.request(
            method, f"{engine.url}/api/v1{path}", json=body, auth=auth, timeout=30
        )
        assert answer.ok, answer.text
        return answer.json()["data"]

    engine.start()
    call("PUT", "/features/deploy", project_id=7, enabled=True)
    source = workspace / "project" / "service"
    source.mkdir(parents=True)
    mark = new_mark()
    (source / "cmd_api").write_text(PROGRAM.format(sleeping_as(mark, 600)))
    job = call("POST", "/deploy/start", project_id=7, deploy_type="go_binary", source_dir="service")
    assert job["status"] == "pending"

    def finished():
        status = call("GET", f"/deploy/status/{job['id']}")
        return status["completed_at"] and status

    assert eventually(finished)["status"] == "success"

    def started():
        log = engine.directory / "hosted" / "7" / "server.log"
        return log.exists() and log.read_text().strip() == "started"

    eventually(started)
    eventually(lambda: marked_processes(mark))
    assert engine.stop() == 0
    eventually(lambda: not marked_processes(mark))
