"""The three programs together, driven through the platform as an owner would drive them."""

import contextlib
import email
import email.policy
import os
import queue
import random
import signal
import time
import tomllib

import pytest
import requests
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

import stand_ins
from owner import ApiError, Owner
from programs import eventually, free_port, restart_postgres

# How often the fault test kills a program. A long run: LOOM_TEST_KILLS=200.
KILLS = int(os.getenv("LOOM_TEST_KILLS", "6"))
PASSWORD = "owner-password"
MAIL_PASSWORD = "mail-password"
TOKENS = "SELECT SUM(input_tokens), SUM(output_tokens), SUM(cache_read_tokens)"
# What the engine waits between the end of one round and the start of the next, in seconds.
ROUND_INTERVAL = 60


@pytest.fixture
def owner(platform, engine):
    """The owner of project 1, whose engine runs and is attached."""
    port = engine.settings["server"]["port"]
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    person = Owner(platform.start().url, "ann@example.com", PASSWORD)
    project = person.found_project(port)

    model = stand_ins.Model()
    edge = {"edge_activation_code": "PAIRING-CODE", "edge_token": "shared-token"}
    engine.settings |= {
        "platform": engine.settings["platform"]
        | person.engine_settings(project)
        | edge
        | {"billing_report_interval": "200ms"},
        "llm": model.settings(),
        "agent": {
            "kestrix_binary": stand_ins.CODING_AGENT,
            "kestrix_work_dir": str(engine.directory / "work"),
        },
        # The mail server that a connector names stands in on this machine.
        "outbound": {"allowed_hosts": ["127.0.0.1"]},
    }
    engine.start()
    person.open_project(project)
    yield person
    model.shutdown()

    signing = [engine.settings["platform"][key] for key in ("hmac_secret", "project_key")]
    secrets = [*signing, *edge.values(), platform.settings["jwt"]["secret"], person.token, PASSWORD]
    for program in (engine, platform):
        assert [secret for secret in [*secrets, MAIL_PASSWORD] if secret in program.logs()] == []


def start_task(owner):
    """Stopping first spares the wait between two rounds."""
    task = owner.post("/projects/1/autoops/tasks", name="写登录页", priority="P1")["task_id"]
    with contextlib.suppress(ApiError):
        owner.post("/projects/1/autoops/stop")
    owner.post("/projects/1/autoops/start")
    return task


def check_that_the_books_agree(owner, platform, engine):
    unreported = (
        "SELECT 1 FROM token_billing_records WHERE platform_reported_at IS NULL AND input_tokens > 0"
    )
    eventually(lambda: not engine.database.query(unreported))
    [used] = engine.database.query(f"{TOKENS} FROM token_billing_records")
    assert platform.database.query(f"{TOKENS} FROM token_billing_reports") == [used]

    debits = platform.database.query(
        "SELECT r.cost, array_agg(-t.amount) FROM token_billing_reports r "
        "LEFT JOIN platform_transactions t ON t.reference = r.report_id GROUP BY r.id"
    )
    assert all(amounts == [cost] for cost, amounts in debits)
    price = float(used[0] + 2 * used[1]) / 1e6
    assert price > 0
    assert owner.get("/ledger/balance")["balance"] == pytest.approx(100 - price)


def test_a_task_is_done_accepted_and_paid_for(owner, platform, engine):
    task = start_task(owner)
    # A round is marked done when its run ends, and only then is its work judged.
    verdicts = "SELECT task_id, verdict FROM acceptance_records"
    assert eventually(lambda: engine.database.query(verdicts)) == [(task, "pass")]
    assert engine.database.query("SELECT 1 FROM auto_ops_rounds WHERE status = 'done'")
    check_that_the_books_agree(owner, platform, engine)

    assert (engine.stop(), platform.stop()) == (0, 0)


def test_a_spent_budget_pauses_the_project(owner, engine):
    owner.call("PUT", "/projects/1/autoops/config", {"ai_budget": 0.01})
    start_task(owner)
    eventually(lambda: engine.database.query("SELECT 1 FROM auto_ops_rounds WHERE status = 'done'"))
    with pytest.raises(ApiError, match="预算已耗尽"):
        for _ in range(100):
            owner.post("/projects/1/autoops/resume")
            time.sleep(0.1)
    # Only the next round finds the budget spent, and it starts a whole interval after the last one
    # was judged.
    paused = "SELECT 1 FROM project_config WHERE status = 'paused'"
    eventually(lambda: engine.database.query(paused), limit=ROUND_INTERVAL + 60)


def test_a_held_mail_is_sent_only_once_a_person_approves(owner):
    delivered = queue.Queue()

    class Mailbox:
        async def handle_DATA(self, _server, _session, envelope):
            delivered.put(email.message_from_bytes(envelope.content, policy=email.policy.default))
            return "250 OK"

    smtp = Controller(Mailbox(), hostname="127.0.0.1", port=free_port(), ready_timeout=60,
                      auth_require_tls=False, authenticator=lambda *_: AuthResult(success=True))
    smtp.start()
    try:
        connector = owner.post(
            "/connectors?project_id=1", name="邮件", type="email", provider="email",
            permission="write_review",
            config={"smtp_host": "127.0.0.1", "smtp_port": smtp.port, "from_address": "bot@example.com",
                    "username": "bot", "password": MAIL_PASSWORD},
        )["connector_id"]
        held = owner.post(
            "/connectors/execute?project_id=1", connector_id=connector, tool="send_email",
            params={"to": ["bob@example.com"], "subject": "报价", "body": "请查收"},
        )
        assert held["status"] == "pending_review" and delivered.empty()
        owner.post(f"/connectors/audit/{held['audit_id']}/approve?project_id=1")
        assert delivered.get(timeout=60)["Subject"] == "报价"
    finally:
        smtp.stop()


def test_a_document_from_the_edge_node_reaches_the_project(owner, engine, node):
    node.pair(engine.url.replace("http", "ws"), "PAIRING-CODE")
    node.start()
    (node.docs / "周报.md").write_text("# 周报\n本周完成了对账。")
    documents = "SELECT project_id, file_name FROM edge_documents"
    assert eventually(lambda: engine.database.query(documents)) == [("1", "周报.md")]
    assert owner.get("/edge/status?project_id=1")["uploads_count"] == 1
    device_token = tomllib.loads(node.config.read_text())["server"]["token"]
    assert device_token and device_token not in node.logs() + engine.logs()
    assert "PAIRING-CODE" not in node.logs()


# The work that a restart of the engine, or its next round, marks as failed when it finds it running.
RECOVERED = ("auto_ops_rounds", "task_queue", "agent_runs")


def running_rows(database):
    return [
        (table, *row)
        for table in RECOVERED
        for row in database.query(f"SELECT id FROM {table} WHERE status = 'running'")
    ]


@pytest.mark.timeout(120 + 20 * KILLS)
def test_kills_and_database_restarts_lose_no_money(owner, platform, engine):
    for kill in range(KILLS):
        with contextlib.suppress(ApiError, requests.RequestException):
            start_task(owner)
        time.sleep(random.uniform(0, 1.5))
        victim = random.choice([engine, platform])
        victim.stop(signal.SIGKILL)
        # Every other time the database goes down too: while the victim is dead, or a moment
        # after it has come back, under both programs.
        if kill % 4 == 1:
            restart_postgres(random.choice(["fast", "immediate"]))
        victim.start()
        if kill % 4 == 3:
            time.sleep(random.uniform(0, 1.5))
            restart_postgres(random.choice(["fast", "immediate"]))

    start_task(owner)
    last_round = "SELECT status FROM auto_ops_rounds ORDER BY id DESC LIMIT 1"
    eventually(lambda: engine.database.query(last_round) == [("done",)])
    owner.post("/projects/1/autoops/stop")
    with contextlib.suppress(AssertionError):
        eventually(lambda: not running_rows(engine.database))
    assert running_rows(engine.database) == []
    check_that_the_books_agree(owner, platform, engine)
