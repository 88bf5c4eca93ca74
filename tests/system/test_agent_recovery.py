"""What a killed engine makes of the tasks and runs that it had in hand."""

import json
import os
import signal
import socket

import requests
import websocket

from programs import eventually, listed_by_others
from signing import Signed

# Notes each goal in its project's folder. With the goal "hang" it lasts as long as the engine that
# started it.
CODING_AGENT = """#!/bin/sh
echo "$3" >> "$HOME/project/goals"
while [ "$3" = hang ] && kill -0 $PPID; do sleep 0.1; done
"""
INTERRUPTED = ("failed", "进程重启中断")


def test_a_kill_fails_the_work_in_hand_and_pending_tasks_run_once(engine):
    program, work = engine.directory / "kestrix", engine.directory / "work"
    goals = work / "project" / "goals"
    work.mkdir()
    program.write_text(CODING_AGENT)
    program.chmod(0o755)
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")

    def post(path, **body):
        answer = requests.post(f"{engine.url}/api/v1{path}", json=body, auth=auth, timeout=30)
        assert answer.ok, answer.text
        return answer.json()["data"]

    def task(title):
        sql = "SELECT status, error_msg FROM task_queue WHERE title = %s"
        return engine.database.query(sql, title)[0]

    with socket.create_server(("127.0.0.1", 0)) as silent_model:
        model_url = f"http://127.0.0.1:{silent_model.getsockname()[1]}"
        engine.settings["llm"] = {"deepseek": {"api_key": "key", "base_url": model_url}}
        engine.settings["agent"] = {
            "kestrix_binary": str(program),
            "kestrix_work_dir": str(work),
            "max_concurrent": 1,
            "schedule_interval": "50ms",
        }
        engine.start()
        headers = dict(requests.Request("GET", engine.url, auth=auth).prepare().headers)
        dashboard = websocket.create_connection(
            engine.url.replace("http", "ws") + "/ws/platform", header=headers, timeout=30
        )

        post("/agent/tasks", title="hang")
        eventually(goals.exists)
        post("/agent/tasks", title="waiting")
        post("/agent-runs", agent_id="a", task_goal="g", trigger_mode="background")
        eventually(lambda: json.loads(dashboard.recv())["type"] == "agent_run_started")
        engine.stop(signal.SIGKILL)

    assert (task("hang")[0], task("waiting")[0]) == ("running", "pending")
    engine.start()
    eventually(lambda: task("waiting")[0] == "completed")
    assert engine.stop() == 0
    assert task("hang") == INTERRUPTED
    assert engine.database.query("SELECT status, error FROM agent_runs") == [INTERRUPTED]
    assert goals.read_text().split() == ["hang", "waiting"]
    # The tasks ran in the work base as the project's host user. No other account lists it, nor
    # the folders on the way to where their session logs were mounted, nor any other folder that
    # the engine made in its working directory.
    if os.geteuid() == 0:
        assert (work / ".claude" / "projects").is_dir()
        assert listed_by_others(engine.directory) == [str(engine.directory)]
