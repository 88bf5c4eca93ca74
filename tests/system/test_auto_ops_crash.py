"""A project that runs by itself, across the death of its engine."""

import os
import signal

import requests

from programs import eventually
from signing import Signed

# Hangs in its first run, and finishes the task in any later one.
CODING_AGENT = """#!/bin/sh
if [ ! -e "$HOME/first.pid" ]; then
  echo $$ >"$HOME/first.new" && mv "$HOME/first.new" "$HOME/first.pid"
  exec sleep 120
fi
echo '[Task finished]'
"""


def test_a_round_that_a_kill_interrupted_is_failed_and_the_project_goes_on(engine):
    engine.use_coding_agent(CODING_AGENT)
    engine.start()
    query = engine.database.query
    query(
        "INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
        " VALUES ('guide', '7', true)"
    )
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")
    for route, body in (("tasks", {"name": "登录页", "priority": "P3"}), ("start", {})):
        url = f"{engine.url}/api/v1/projects/7/autoops/{route}"
        requests.post(url, json=body, auth=auth, timeout=30).raise_for_status()

    pid_file = engine.directory / "first.pid"
    eventually(pid_file.exists)
    engine.stop(signal.SIGKILL)
    os.kill(int(pid_file.read_text()), signal.SIGKILL)
    assert query("SELECT status FROM auto_ops_rounds") == [("running",)]

    engine.start()
    eventually(lambda: query("SELECT 1 FROM auto_ops_tasks WHERE finished AND fail_count = 0"))
    assert query(
        "SELECT round_no, status, COALESCE(error_msg, '') FROM auto_ops_rounds ORDER BY id"
    ) == [(1, "failed", "instance restart: round interrupted before completion"), (2, "done", "")]
