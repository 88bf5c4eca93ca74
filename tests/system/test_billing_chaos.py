"""Rounds of the coding agent billed while the engine is killed and the database goes away at random.

The coding agent runs confined, so it ends with the engine that started it: every line of its logs
was logged while its engine lived. A long run: LOOM_TEST_CHAOS_SECONDS=600.
"""

import collections
import json
import os
import random
import signal
import time

import pytest

from programs import eventually, restart_postgres, start_postgres, stop_postgres
from test_auto_ops_crash import run_a_task, totals_of_rounds

CHAOS_SECONDS = float(os.getenv("LOOM_TEST_CHAOS_SECONDS", "75"))
LINE = '{"type":"assistant","message":{"content":"ok","usage":{"input_tokens":100,"output_tokens":1}}}'

# Each run logs to a file of its own: every fourth a long log at once, the others a line at a time
# over some seconds. It never finishes the task.
CHAOS_AGENT = f"""#!/bin/sh
n=$(( $(cat "$HOME/runs" 2>/dev/null || echo 0) + 1 ))
echo $n >"$HOME/runs"
bucket=$HOME/.claude/projects/$(pwd | LC_ALL=C.UTF-8 sed 's/[^A-Za-z0-9]/-/g')
mkdir -p "$bucket"
log="$bucket/run-$n.jsonl"
if [ $((n % 4)) -eq 0 ]; then
  yes '{LINE}' | head -n 50000 >"$log"
else
  i=0
  while [ $i -lt 150 ]; do echo '{LINE}' >>"$log"; i=$((i + 1)); sleep 0.02; done
fi
echo 'still working'
"""


def logged_lines(engine):
    """The usage lines of each log, by file name; a line that a kill cut short holds none."""

    def usage(line):
        try:
            return "usage" in json.loads(line)["message"]
        except ValueError:
            return False

    logs = (engine.directory / ".claude" / "projects").rglob("run-*.jsonl")
    counts = {path.name: sum(map(usage, path.read_text().split("\n"))) for path in logs}
    return {name: count for name, count in counts.items() if count}


# Only "fast" stops: the test cluster runs without synchronous commits, so a crash of it would lose
# commits that a real server keeps.
def one_fault(engine):
    fault = random.choice(["kill", "kill", "restart", "away"])
    if fault == "kill":
        engine.stop(signal.SIGKILL)
        engine.start()
    elif fault == "restart":
        restart_postgres("fast")
    else:
        stop_postgres()
        try:
            time.sleep(random.uniform(0.5, 5))
        finally:
            start_postgres()
    return fault


@pytest.mark.timeout(CHAOS_SECONDS * 2 + 900)
def test_random_kills_and_database_stops_lose_no_logged_line_and_bill_none_twice(engine):
    post = run_a_task(engine, CHAOS_AGENT)
    query = engine.database.query

    faults = collections.Counter()
    deadline = time.monotonic() + CHAOS_SECONDS
    while time.monotonic() < deadline:
        time.sleep(random.uniform(0.5, 8))
        faults[one_fault(engine)] += 1

    # One round ends whole, which closes and bills what the faults left; then nothing runs, and a
    # start of the engine bills any round left over.
    (last,) = query("SELECT COALESCE(MAX(id), 0) FROM auto_ops_rounds")[0]
    ended = "SELECT 1 FROM auto_ops_rounds WHERE id > %s AND status <> 'running'"
    eventually(lambda: query(ended, last), limit=300)
    post("stop")
    eventually(lambda: not query("SELECT 1 FROM auto_ops_rounds WHERE status = 'running'"))
    engine.stop()
    engine.start()
    eventually(lambda: not query("SELECT 1 FROM unbilled_rounds"), limit=300)

    logged = logged_lines(engine)
    billed = dict(
        query(
            "SELECT split_part(log_ref, ':', 1), COUNT(*) FROM token_billing_records"
            " WHERE log_ref LIKE 'run-%' GROUP BY 1"
        )
    )
    twice = "SELECT log_ref FROM token_billing_records GROUP BY log_ref HAVING COUNT(*) > 1"
    print(
        f"faults {dict(faults)}, rounds {query('SELECT COUNT(*) FROM auto_ops_rounds')[0][0]},"
        f" logs {len(logged)}, lines {sum(logged.values())}, billed {sum(billed.values())}"
    )
    assert query(twice) == []
    assert billed == logged
    assert len(logged) >= 3
    # Each round holds the totals of its bills, however its end was written.
    totals = totals_of_rounds(query)
    assert [own for own, _ in totals] == [billed for _, billed in totals]
