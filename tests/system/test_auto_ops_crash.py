"""A project that runs by itself, across the death of its engine."""

import signal
import time

import psycopg2
import pytest
import requests

from programs import (
    PG_HOST,
    PG_PORT,
    Server,
    eventually,
    marked_processes,
    new_mark,
    restart_postgres,
    sleeping_as,
    start_postgres,
    stop_postgres,
)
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


# Each billed round's own tokens and cost beside the sums of its bills; a round holds its cost to
# four places.
ROUND_TOTALS = (
    "SELECT r.input_tokens, r.output_tokens, r.cost, SUM(b.input_tokens), SUM(b.output_tokens),"
    " ROUND(SUM(b.cost), 4) FROM auto_ops_rounds r JOIN token_billing_records b ON b.round_id = r.id"
    " WHERE r.status <> 'running' AND b.log_ref LIKE %s GROUP BY r.id ORDER BY r.id"
)


def totals_of_rounds(query, logged="%"):
    """The totals of the ended rounds that billed lines of logs named like `logged`, as each round
    holds them and as its bills do."""
    return [(tuple(row[:3]), tuple(row[3:])) for row in query(ROUND_TOTALS, logged + ":%")]


def run_a_task(engine, coding_agent):
    """Starts the engine and has project 7 run one task; gives a poster to its auto-ops routes."""
    engine.use_coding_agent(coding_agent)
    engine.start()
    engine.database.query(
        "INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
        " VALUES ('guide', '7', true)"
    )
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")

    def post(route, body=None):
        url = f"{engine.url}/api/v1/projects/7/autoops/{route}"
        requests.post(url, json=body or {}, auth=auth, timeout=30).raise_for_status()

    post("tasks", {"name": "登录页", "priority": "P3"})
    post("start")
    return post


def test_a_round_that_a_kill_interrupted_is_failed_and_billed_and_the_project_goes_on(engine):
    mark = new_mark()
    run_a_task(engine, CODING_AGENT.replace("{sleep}", sleeping_as(mark, 120)))
    query = engine.database.query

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


def log_writing_agent(name, line, lines):
    """Writes a session log of `lines` times `line` and ends, without finishing the task, in its
    first run; finishes the task in any later one."""
    return f"""#!/bin/sh
if [ ! -e "$HOME/first.done" ]; then
  bucket=$HOME/.claude/projects/$(pwd | LC_ALL=C.UTF-8 sed 's/[^A-Za-z0-9]/-/g')
  mkdir -p "$bucket"
  yes '{line}' | head -n {lines} >"$bucket/{name}"
  touch "$HOME/first.done"
  echo 'still working'
  exit 0
fi
echo '[Task finished]'
"""


LOG_LINES = 100_000
# Small enough that the long log stays below the limit of one round's cost, past which the project
# pauses once the round knows what it cost.
SMALL_USAGE_LINE = USAGE_LINE.replace(":1000,", ":100,")
LONG_LOG_AGENT = log_writing_agent("long.jsonl", SMALL_USAGE_LINE, LOG_LINES)


# An immediate stop may lose the last commits of the test cluster, which does not wait for its
# disk: the round then bills the log bound to it, as after a crash of the engine.
# Its waits add up to more than a test's usual bound, which a loaded machine under the sanitizers
# has reached.
@pytest.mark.timeout(480)
@pytest.mark.parametrize("mode", ["fast", "immediate"])
def test_a_database_restart_while_a_round_bills_its_log_leaves_it_to_the_next_round(engine, mode):
    post = run_a_task(engine, LONG_LOG_AGENT)
    query = engine.database.query

    # The round's lines go in chunk by chunk, each under the project's billing lock.
    billing = (
        "SELECT 1 FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND a.datname = current_database()"
        " AND a.query LIKE '%token_billing_records%'"
    )
    eventually(lambda: query(billing), limit=120)
    restart_postgres(mode)
    eventually(lambda: "record loop round billing failed" in engine.logs())
    billed = "SELECT COUNT(*) FROM token_billing_records WHERE log_ref LIKE 'long.jsonl:%'"
    assert query(billed)[0][0] < LOG_LINES
    assert query("SELECT COUNT(*) FROM unbilled_rounds") == [(1,)]

    # What the first round could not bill is billed to it before the project's next round runs.
    post("stop")
    post("start")
    # Under the sanitizers, billing the long log takes about a hundred seconds.
    eventually(lambda: query("SELECT 1 FROM auto_ops_tasks WHERE finished"), limit=180)
    assert query(
        "SELECT COUNT(*), COUNT(DISTINCT log_ref), SUM(b.input_tokens), MIN(r.round_no),"
        " MAX(r.round_no) FROM token_billing_records b JOIN auto_ops_rounds r ON r.id = b.round_id"
        " WHERE log_ref LIKE 'long.jsonl:%'"
    ) == [(LOG_LINES, LOG_LINES, 100 * LOG_LINES, 1, 1)]
    assert query("SELECT 1 FROM unbilled_rounds") == []
    # The first round's end was written before the rest of its log was billed.
    ((own, billed),) = totals_of_rounds(query, "long.jsonl")
    assert own == billed and own[0] == 100 * LOG_LINES


# Each run writes a session log of its own. The first three wait at their start for the test's word
# and log only then; the fourth writes a long log at once; the fifth finishes the task.
SHORT_LINES = 1000
AWAY_AGENT = f"""#!/bin/sh
n=$(( $(cat "$HOME/runs" 2>/dev/null || echo 0) + 1 ))
echo $n >"$HOME/runs"
bucket=$HOME/.claude/projects/$(pwd | LC_ALL=C.UTF-8 sed 's/[^A-Za-z0-9]/-/g')
mkdir -p "$bucket"
if [ $n -le 3 ]; then
  touch "$HOME/started.$n"
  while [ ! -e "$HOME/go.$n" ]; do sleep 0.1; done
  yes '{USAGE_LINE}' | head -n {SHORT_LINES} >"$bucket/run-$n.jsonl"
  touch "$HOME/ended.$n"
elif [ $n -eq 4 ]; then
  yes '{SMALL_USAGE_LINE}' | head -n {LOG_LINES} >"$bucket/long.jsonl"
else
  echo '[Task finished]'
  exit 0
fi
echo 'still working'
"""

BILLING_A_LOG = (
    "SELECT 1 FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
    " WHERE l.locktype = 'advisory' AND a.datname = current_database()"
    " AND a.query LIKE '%token_billing_records%'"
)


# The database is away from the start of each of three agents until 3 s after its end, so that the
# engine can write nothing of those rounds while they run or end; then the engine dies while it
# bills a long log. Every line is billed once, to the round that logged it.
@pytest.mark.timeout(600)
def test_every_line_is_billed_once_when_the_database_is_away_over_a_round_or_the_engine_dies(engine):
    post = run_a_task(engine, AWAY_AGENT)
    query = engine.database.query
    work = engine.directory / "work"

    for n in (1, 2, 3):
        (started,) = eventually(lambda: list(work.rglob(f"started.{n}")), limit=180)
        stop_postgres()
        try:
            (started.parent / f"go.{n}").touch()
            eventually(lambda: list(work.rglob(f"ended.{n}")))
            time.sleep(3)
        finally:
            start_postgres()
        # Once it is back, the round ends with the totals of its bills, with no next round to help.
        ((own, billed),) = eventually(lambda: totals_of_rounds(query, f"run-{n}.jsonl"))
        assert own == billed and own[0] == 1000 * SHORT_LINES
        # The next round at once, rather than a minute after this one.
        post("stop")
        post("start")

    runs = work / "project" / "runs"
    eventually(lambda: runs.read_text().strip() == "4" and query(BILLING_A_LOG), limit=180)
    engine.stop(signal.SIGKILL)

    engine.start()
    eventually(lambda: query("SELECT 1 FROM auto_ops_tasks WHERE finished"), limit=240)
    billed = query(
        "SELECT split_part(log_ref, ':', 1) AS log, COUNT(*), COUNT(DISTINCT log_ref),"
        " SUM(input_tokens), COUNT(DISTINCT round_id) FROM token_billing_records"
        " WHERE log_ref LIKE '%.jsonl:%' GROUP BY log ORDER BY log"
    )
    assert billed == [("long.jsonl", LOG_LINES, LOG_LINES, 100 * LOG_LINES, 1)] + [
        (f"run-{n}.jsonl", SHORT_LINES, SHORT_LINES, 1000 * SHORT_LINES, 1) for n in (1, 2, 3)
    ]
    rounds = "SELECT COUNT(DISTINCT round_id) FROM token_billing_records WHERE log_ref LIKE '%.jsonl:%'"
    assert query(rounds) == [(4,)]
    totals = totals_of_rounds(query, "%.jsonl")
    assert len(totals) == 4 and all(own == billed for own, billed in totals)
    assert query("SELECT log_ref FROM token_billing_records WHERE log_ref LIKE 'unmetered:%'") == []
    assert query("SELECT 1 FROM unbilled_rounds") == []


# A session log of about 300 MB, every line of it with usage.
HUGE_LINES = 100_000
HUGE_LOG_AGENT = log_writing_agent(
    "huge.jsonl", USAGE_LINE.replace('"ok"', '"' + "x" * 3000 + '"'), HUGE_LINES
)


# While the engine bills a log of 300 MB, another engine starts on the same database, and a SIGTERM
# ends the engine within its bound: the loops' 10 s, their billing's 5 s and the server's 10 s.
# Billing keeps what it got, and the restarted engine goes on from there and bills every line once.
@pytest.mark.timeout(600)
def test_a_huge_log_being_billed_holds_neither_a_stop_nor_another_engines_start(engine, tmp_path):
    post = run_a_task(engine, HUGE_LOG_AGENT)
    query = engine.database.query
    billed = "SELECT COUNT(*) FROM token_billing_records WHERE log_ref LIKE 'huge.jsonl:%'"
    try:
        eventually(lambda: query("SELECT 1 FROM round_log_cursors"), limit=180)
        # The project runs no more rounds, here or in the other engine.
        post("stop")

        other = Server("corvane", tmp_path / "other", {"platform": engine.settings["platform"]})
        other.settings["database"] = engine.settings["database"]
        try:
            began = time.monotonic()
            other.start()
            assert time.monotonic() - began < 30
            assert query("SELECT 1 FROM unbilled_rounds")
        finally:
            other.dispose()

        began = time.monotonic()
        assert engine.stop() == 0
        assert time.monotonic() - began < 25
        (kept,) = query(billed)[0]
        assert 0 < kept < HUGE_LINES
        assert query("SELECT billed_lines FROM round_log_cursors") == [(kept,)]

        engine.start()
        eventually(lambda: not query("SELECT 1 FROM unbilled_rounds"), limit=420)
        assert query(
            "SELECT COUNT(*), COUNT(DISTINCT log_ref), SUM(b.input_tokens), MIN(r.round_no),"
            " MAX(r.round_no) FROM token_billing_records b"
            " JOIN auto_ops_rounds r ON r.id = b.round_id WHERE log_ref LIKE 'huge.jsonl:%'"
        ) == [(HUGE_LINES, HUGE_LINES, 1000 * HUGE_LINES, 1, 1)]
        assert query("SELECT 1 FROM round_log_cursors") == []
    finally:
        for log in (engine.directory / "work").rglob("huge.jsonl"):
            log.unlink()


# A stop ends the coding agent of a round, and the engine is killed while that round's last lines
# wait to be billed, before its end is written. The project does not run again, yet the engine's
# next start closes the round and bills its lines, once.
def test_a_round_left_running_by_a_stop_and_a_kill_is_closed_and_billed_at_the_next_start(engine):
    mark = new_mark()
    post = run_a_task(engine, CODING_AGENT.replace("{sleep}", sleeping_as(mark, 120)))
    query = engine.database.query
    eventually(lambda: marked_processes(mark))
    eventually(lambda: query("SELECT 1 FROM task_log_bindings WHERE file_name = 'first.jsonl'"))

    # The project's billing waits for a lock of the test's own until the engine is dead.
    holder = psycopg2.connect(
        host=PG_HOST, port=PG_PORT, user="postgres", dbname=engine.database.name
    )
    try:
        holder.autocommit = True
        holder.cursor().execute("SELECT pg_advisory_lock(hashtextextended('round_billing:7', 0))")
        post("stop")
        eventually(lambda: not marked_processes(mark), limit=10)
        time.sleep(2)
        assert query("SELECT status FROM auto_ops_rounds") == [("running",)]
        engine.stop(signal.SIGKILL)
    finally:
        holder.close()
    assert query("SELECT 1 FROM token_billing_records") == []

    engine.start()
    began = time.monotonic()
    eventually(lambda: query("SELECT 1 FROM auto_ops_rounds WHERE status <> 'running'"), limit=30)
    ((own, billed),) = eventually(
        lambda: totals_of_rounds(query), limit=30 - (time.monotonic() - began)
    )
    assert query("SELECT round_no, status, error_msg FROM auto_ops_rounds") == [
        (1, "failed", "instance restart: round interrupted before completion")
    ]
    assert query("SELECT log_ref, input_tokens FROM token_billing_records ORDER BY log_ref") == [
        (f"first.jsonl:{line}", 1000) for line in (1, 2, 3)
    ]
    assert own == billed == (3000, 30, billed[2]) and billed[2] > 0
    assert query("SELECT 1 FROM unbilled_rounds") == []
    # Stopped, so not started again.
    assert query("SELECT status FROM project_config WHERE project_id = '7'") == [("stopped",)]
