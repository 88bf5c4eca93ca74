"""What `scripts/run` does once it has built the programs."""

import contextlib
import json
import pathlib
import re
import signal
import subprocess
import sys
import tempfile

import psycopg2
import psycopg2.errors
import pytest
import yaml

from programs import BIN, free_port

MAIN = pathlib.Path(__file__).parents[2] / "scripts" / "local" / "main.py"


@pytest.fixture
def data():
    with tempfile.TemporaryDirectory() as directory:
        pathlib.Path(directory).chmod(0o711)  # The database may run under another account.
        yield pathlib.Path(directory) / "data"


@contextlib.contextmanager
def running(*arguments):
    """Gives the printed shell lines that define `call`, and those that use it."""
    command = [sys.executable, "-B", MAIN, "--bin", BIN, *map(str, arguments)]
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as process:
        try:
            welcome = ""
            while "Ctrl-C" not in welcome:
                assert (line := process.stdout.readline()), welcome
                welcome += line
            assert welcome.count("STAND-IN") == 2
            yield re.search(r"(?s)(  API=.*?)(  call /.*)Ctrl-C", welcome).groups()
        finally:
            process.send_signal(signal.SIGTERM)
    assert process.returncode == 0


def answers(script):
    printed = subprocess.check_output(["bash", "-ec", script], text=True)
    return [json.loads(line) for line in printed.splitlines() if line]


def engine_cannot_reach_beyond_its_database(data):
    """With the engine's database login, no host command runs and the platform's data stays out of
    reach."""
    login = yaml.safe_load((data / "engine" / "config.yaml").read_text())["database"]
    connect = dict(host=login["host"], port=login["port"], user=login["user"],
                   password=login["password"])
    with contextlib.closing(psycopg2.connect(dbname=login["name"], **connect)) as own:
        own.autocommit = True
        with own.cursor() as cursor:
            cursor.execute("SELECT rolsuper FROM pg_roles WHERE rolname = current_user")
            assert cursor.fetchone() == (False,)
            with pytest.raises(psycopg2.errors.InsufficientPrivilege):
                cursor.execute("COPY (SELECT 1) TO PROGRAM 'touch /tmp/copied-by-engine'")
    with pytest.raises(psycopg2.OperationalError, match="permission denied for database"):
        psycopg2.connect(dbname="platform", **connect)


def test_the_printed_calls_get_a_task_paid_for_and_a_second_run_keeps_the_data(data):
    arguments = ("--data", data, "--platform-port", free_port(), "--engine-port", free_port())
    with running(*arguments) as (preamble, calls):
        assert [answer["code"] for answer in answers(preamble + calls)] == [0] * 4
        debited = "until call /ledger/balance | grep -v '\"balance\":100,' | grep balance; do sleep 1; done"
        assert answers(preamble + debited)[0]["data"]["balance"] < 100
        engine_cannot_reach_beyond_its_database(data)
    assert not (data / "postgres" / "postmaster.pid").exists()

    with running(*arguments) as (preamble, _):
        [tasks] = answers(preamble + "call /projects/1/autoops/tasks")
        assert "写登录页" in json.dumps(tasks, ensure_ascii=False)
