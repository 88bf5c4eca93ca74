"""A program that the engine builds and hosts for its project lives no longer than the engine, and
its port answers every visitor, however many come at once, while no program answers there."""

import os
import threading
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from programs import eventually, marked_processes, new_mark, sleeping_as
from signing import Signed
from test_confinement import deploy
from test_other_account import NOT_RUNNING, PROGRAM as SERVING, hosting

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


def answer_at(port):
    """What the hosted port answers, or how the visit failed."""
    try:
        return requests.get(f"http://127.0.0.1:{port}/", timeout=15).text
    except requests.RequestException as error:
        return f"failed: {type(error).__name__}"


@pytest.mark.timeout(300)
def test_visitors_of_a_program_that_has_yet_to_listen_or_failed_to_start_are_answered(engine):
    project, port, source = hosting(engine)

    def deployed(program):
        (source / "cmd_api").write_text(program)
        return eventually(deploy(project, deploy_type="go_binary", source_dir="service",
                                 port=port))["status"]

    assert deployed(SERVING.format(port=port).replace("answered by the program", "first")) \
        == "success"
    assert eventually(lambda: answer_at(port) == "first")
    answers, done = Counter(), threading.Event()

    def keep_visiting():
        while not done.is_set():
            answers[answer_at(port)] += 1

    visitors = [threading.Thread(target=keep_visiting) for _ in range(40)]
    for visitor in visitors:
        visitor.start()
    try:
        # Its sandbox takes visitors before the program listens, which this one does late.
        late = SERVING.format(port=port).replace("answered by the program", "late")
        assert deployed(late.replace("\n", "\nsleep 4\n", 1)) == "success"
        assert eventually(lambda: answers["late"] > 0)
        assert deployed("#!/bin/sh\nexit 3\n") == "failed"
    finally:
        done.set()
        for visitor in visitors:
            visitor.join()
    print(f"40 visitors through two redeploys: {dict(answers)}")
    # A program stopped for the next one may have sent its head and none of its body, which ends
    # as the connection does: an answer cut short, at most once for each visitor and redeploy.
    assert set(answers) <= {"first", "late", NOT_RUNNING, ""}, answers
    assert answers[""] <= 2 * len(visitors), answers
    assert answers[NOT_RUNNING] > 40, answers
    with ThreadPoolExecutor(100) as pool:
        after = Counter(pool.map(lambda _: answer_at(port), range(300)))
    assert after == {NOT_RUNNING: 300}, after
