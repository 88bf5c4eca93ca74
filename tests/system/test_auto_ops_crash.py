"""A project that runs by itself, across the death of its engine."""

import signal

import requests

from programs import eventually, marked_processes, new_mark, sleeping_as
from signing import Signed

USAGE_LINE = '{"type":"assistant","message":{"content":"ok","usage":{"input_tokens":1000,"output_tokens":10}}}'

# Writes three lines of usage to its session log and hangs under its mark in its first run, and
# finishes the task in any later one. Its HOME is its project's folder.
CODING_AGENT = f"""#!/bin/sh
if [ ! -e "$HOME/first.run" ]; then
  bucket=$HOME/.claude/projects/$(pwd | LC_ALL=C.UTF-8 sed 's/[^A-Za-z0-9]/-/g')
  mkdir -p "$bucket"
  for line in 1 2 3; do echo '{USAGE_LINE}'; done >"$bucket/first.jsonl"
  touch "$HOME/first.run"
  {{sleep}}
fi
echo '[Task finished]'
"""


def test_a_round_that_a_kill_interrupted_is_failed_and_billed_and_the_project_goes_on(engine):
    mark = new_mark()
    engine.use_coding_agent(CODING_AGENT.replace("{sleep}", sleeping_as(mark, 120)))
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

    eventually(lambda: marked_processes(mark))
    eventually(lambda: query("SELECT 1 FROM task_log_bindings WHERE file_name = 'first.jsonl'"))
    engine.stop(signal.SIGKILL)
    # The coding agent ends with the engine that started it, and leaves no process behind.
    eventually(lambda: not marked_processes(mark), limit=10)
    assert query("SELECT status FROM auto_ops_rounds") == [("running",)]
    assert query("SELECT 1 FROM token_billing_records") == []

    engine.start()
    eventually(lambda: query("SELECT 1 FROM auto_ops_tasks WHERE finished AND fail_count = 0"))
    assert query(
        "SELECT round_no, status, COALESCE(error_msg, '') FROM auto_ops_rounds ORDER BY id"
    ) == [(1, "failed", "instance restart: round interrupted before completion"), (2, "done", "")]
    assert query(
        "SELECT log_ref, input_tokens, output_tokens FROM token_billing_records"
        " WHERE round_id = (SELECT id FROM auto_ops_rounds WHERE round_no = 1) ORDER BY log_ref"
    ) == [(f"first.jsonl:{line}", 1000, 10) for line in (1, 2, 3)]
    assert query("SELECT 1 FROM unbilled_rounds") == []
