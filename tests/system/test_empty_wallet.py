"""What the platform stops when a project's money runs out, and what it settles afterwards."""

import signal
import time

import psycopg2
import pytest

import stand_ins
from owner import ApiError, Owner
from programs import PG_HOST, PG_PORT, eventually

# What the engine waits between the end of one round and the start of the next, in seconds.
ROUND_INTERVAL = 60
REPORT_INTERVAL = 0.2
TOKENS = "SELECT SUM(input_tokens), SUM(output_tokens), SUM(cache_read_tokens)"
USAGE_LINE = (
    '{"type":"assistant","message":{"content":"ok",'
    '"usage":{"input_tokens":100000,"output_tokens":1000}}}'
)

# Logs its tokens in a session log of its own in every run and never finishes its task, so that
# one round follows another. Its HOME is its project's folder.
CODING_AGENT = f"""#!/bin/sh
sleep 1
bucket=$HOME/.claude/projects/$(pwd | LC_ALL=C.UTF-8 sed 's/[^A-Za-z0-9]/-/g')
mkdir -p "$bucket"
echo '{USAGE_LINE}' >"$bucket/$(date +%s%N).jsonl"
sleep 1
echo 'still working'
"""


@pytest.fixture
def owner(platform, engine):
    """The owner of project 1, whose engine runs and is attached, and whose wallet was never
    filled."""
    port = engine.settings["server"]["port"]
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    person = Owner(platform.start().url, "ann@example.com", "owner-password")
    company = person.post("/companies", name="示例公司")["id"]
    project = person.post(f"/companies/{company}/projects", name="示例项目", mode="full_auto")["id"]
    person.post(f"/projects/{project}/provision", ip="127.0.0.1", corvane_port=port)

    model = stand_ins.Model()
    engine.use_coding_agent(CODING_AGENT)
    engine.settings |= {
        "platform": engine.settings["platform"]
        | person.engine_settings(project)
        | {"billing_report_interval": f"{int(REPORT_INTERVAL * 1000)}ms"},
        "llm": model.settings(),
    }
    engine.start()
    person.open_project(project)
    person.post("/projects/1/autoops/tasks", name="写登录页", priority="P1")
    yield person
    model.shutdown()


def rounds(engine):
    return engine.database.query("SELECT id, status FROM auto_ops_rounds ORDER BY id")


def no_round_runs(engine):
    return all(status != "running" for _, status in rounds(engine))


def check_that_each_report_is_paid_once(owner, platform, engine, recharged):
    unreported = (
        "SELECT 1 FROM token_billing_records WHERE platform_reported_at IS NULL AND input_tokens > 0"
    )
    eventually(lambda: not engine.database.query(unreported), limit=120)
    [used] = engine.database.query(f"{TOKENS} FROM token_billing_records")
    assert platform.database.query(f"{TOKENS} FROM token_billing_reports") == [used]
    debits = platform.database.query(
        "SELECT r.cost, array_agg(-t.amount) FROM token_billing_reports r "
        "LEFT JOIN platform_transactions t ON t.reference = r.report_id GROUP BY r.id"
    )
    assert debits and all(amounts == [cost] for cost, amounts in debits)
    price = float(used[0] + 2 * used[1]) / 1e6
    assert owner.get("/ledger/balance")["balance"] == pytest.approx(recharged - price)


@pytest.mark.timeout(ROUND_INTERVAL * 3 + 240)
def test_an_empty_wallet_pauses_the_project_until_its_owner_pays_and_resumes(
    owner, platform, engine
):
    owner.post("/projects/1/autoops/start")
    usage = "SELECT 1 FROM token_billing_records WHERE input_tokens > 0"
    eventually(lambda: engine.database.query(usage), limit=120)
    billed = time.monotonic()
    # The round's first report is refused, and pauses the project here and on its engine.
    suspended = "SELECT status FROM provision_logs WHERE step = 'balance_suspend'"
    assert eventually(lambda: platform.database.query(suspended), limit=30) == [("success",)]
    # One report interval, and the time that a report and the pause take.
    assert time.monotonic() - billed < REPORT_INTERVAL + 5
    assert owner.get("/projects/1")["status"] == "paused"
    paused = "SELECT status FROM project_config WHERE project_id = '1'"
    assert engine.database.query(paused) == [("paused",)]
    assert platform.database.query("SELECT 1 FROM token_billing_reports") == []

    eventually(lambda: no_round_runs(engine))
    before = rounds(engine)
    time.sleep(ROUND_INTERVAL + 15)
    assert rounds(engine) == before

    # Nobody sets it going again while the wallet cannot pay, here or on its engine.
    for path, body in (("/projects/1/status", {"action": "resume"}),
                       ("/projects/1/autoops/resume", None), ("/projects/1/autoops/start", None)):
        with pytest.raises(ApiError, match="2008 平台余额不足"):
            owner.call("POST", path, body)
    assert engine.database.query(paused) == [("paused",)]

    # What was owed settles once the wallet is filled; the project stays paused until the owner
    # resumes it, on the platform and on its engine.
    owner.post("/ledger/recharge", amount=100, reference="after-the-pause")
    check_that_each_report_is_paid_once(owner, platform, engine, 100)
    assert owner.get("/projects/1")["status"] == "paused"
    assert rounds(engine) == before
    owner.post("/projects/1/status", action="resume")
    owner.post("/projects/1/autoops/resume")
    eventually(lambda: len(rounds(engine)) > len(before), limit=ROUND_INTERVAL + 60)
    eventually(lambda: no_round_runs(engine), limit=120)
    owner.post("/projects/1/autoops/stop")
    check_that_each_report_is_paid_once(owner, platform, engine, 100)
    assert owner.get("/projects/1")["status"] == "running"


def test_a_report_whose_answer_was_lost_blows_the_fuse_when_it_comes_again(
    owner, platform, engine
):
    owner.post("/ledger/recharge", amount=100, reference="first-recharge")
    owner.call("PUT", "/projects/1/budget", {"total_budget": 0.01})
    # The fuse's pause of the project waits for this lock, after its report has been committed,
    # and the platform dies there, before it answers.
    holder = psycopg2.connect(host=PG_HOST, port=PG_PORT, user="postgres",
                              dbname=platform.database.name)
    holder.cursor().execute("SELECT 1 FROM projects WHERE id = 1 FOR NO KEY UPDATE")
    waiting = (
        "SELECT 1 FROM pg_stat_activity WHERE datname = current_database()"
        " AND wait_event_type = 'Lock' AND query ILIKE 'UPDATE%projects%'"
    )
    try:
        owner.post("/projects/1/autoops/start")
        eventually(lambda: platform.database.query(waiting), limit=120)
        platform.stop(signal.SIGKILL)
        platform.database.cut_connections()  # The waiting update, too, goes with its program.
    finally:
        holder.close()
    spent = "SELECT used_amount >= total_budget FROM project_budgets"
    assert platform.database.query(spent) == [(True,)]
    assert platform.database.query("SELECT status FROM projects") == [("running",)]

    platform.start()
    blown = "SELECT 1 FROM provision_logs WHERE step = 'budget_meltdown'"
    eventually(lambda: platform.database.query(blown))
    assert owner.get("/projects/1")["status"] == "paused"
    owner.post("/projects/1/autoops/stop")
    eventually(lambda: no_round_runs(engine), limit=120)
    check_that_each_report_is_paid_once(owner, platform, engine, 100)
