"""An engine that runs as root keeps its data in a folder that no other user may list, as an
operator keeps secrets, and its projects' programs still reach what they are given there; a folder
of the operator's on the way that they cannot pass stops it at start, saying which and how to open it.

These folders lie apart from the test's own, which the suite opens to every user."""

import os
import pathlib
import stat
import subprocess
import tempfile

import pytest
import requests

from conftest import ENGINE_SETTINGS
from programs import Server, eventually
from signing import Signed
from test_auto_ops_crash import USAGE_LINE, run_a_task
from test_project_users import UID_BASE, Project

# Logs its usage where the engine bills it from, and finishes the task.
CODING_AGENT = f"""#!/bin/sh
bucket=$HOME/.claude/projects/$(pwd | LC_ALL=C.UTF-8 sed 's/[^A-Za-z0-9]/-/g')
mkdir -p "$bucket"
for line in 1 2; do echo '{USAGE_LINE}'; done >"$bucket/round.jsonl"
echo '[Task finished]'
"""

# Fails as an agent does that cannot go on, after much other output.
FAILING_AGENT = """#!/bin/sh
seq 1 100 >&2
echo 'agent: the model refused the key' >&2
exit 1
"""


@pytest.fixture(autouse=True)
def as_root():
    assert os.geteuid() == 0, "only root can change users; run the tests as root, as CI does"


@pytest.fixture
def top():
    """A folder of the operator's that others may pass, as /srv is."""
    with tempfile.TemporaryDirectory() as directory:
        folder = pathlib.Path(directory)
        folder.chmod(0o755)
        yield folder


@pytest.fixture
def private_engine(top):
    """An engine for project 7 whose data folder, its working directory, is root's alone."""
    server = Server("corvane", top / "engine", ENGINE_SETTINGS)
    server.directory.chmod(0o700)
    yield server
    server.dispose()


def as_user_of(project, *command):
    user = str(UID_BASE + project)
    return subprocess.run(
        ["setpriv", "--reuid", user, "--regid", user, "--clear-groups", *command],
        capture_output=True, text=True,
    )


def mode_of(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_a_private_data_folder_lets_projects_programs_pass_to_their_own_and_read_nothing_else(
        private_engine):
    engine, data = private_engine, private_engine.directory
    run_a_task(engine, CODING_AGENT)
    query = engine.database.query

    eventually(lambda: query("SELECT 1 FROM auto_ops_rounds WHERE status <> 'running'"))
    assert query("SELECT round_no, status, COALESCE(error_msg, '') FROM auto_ops_rounds") == [
        (1, "done", "")
    ]
    assert query("SELECT log_ref, input_tokens FROM token_billing_records ORDER BY log_ref") == [
        ("round.jsonl:1", 1000), ("round.jsonl:2", 1000)
    ]
    assert Project(engine).command("echo reached").startswith("reached\n")

    # The way is open to search, and to nothing more.
    assert mode_of(data) == 0o711
    bucket = next((data / ".claude" / "projects").iterdir())
    assert (bucket.stat().st_uid, mode_of(bucket)) == (UID_BASE + 7, 0o700)
    requests.post(f"{engine.url}/api/v1/backup/run", json={"backup_type": "database"},
                  auth=Signed(engine.settings["platform"]["hmac_secret"], "7"),
                  timeout=60).raise_for_status()
    backups = list((data / "data" / "backups").iterdir())
    assert backups and all(mode_of(dump) == 0o600 for dump in backups)

    # Neither the project's programs nor any other user of the host read the engine's files; the
    # coding agent's logs are its project's and the engine's.
    kept = {"config.yaml": (7, 8), "logs/corvane.log": (7, 8), "data/backups": (7, 8),
            backups[0].relative_to(data): (7, 8), "data/uploads": (7, 8), "data/media": (7, 8),
            (bucket / "round.jsonl").relative_to(data): (8,)}
    for path, users in kept.items():
        assert (data / path).exists(), path
        for user in users:
            seen = as_user_of(user, "cat", str(data / path))
            assert seen.returncode != 0 and "Permission denied" in seen.stderr, (path, user, seen)
    assert as_user_of(7, "ls", str(data)).returncode != 0

def test_a_folder_of_the_operators_that_projects_programs_cannot_pass_stops_the_engine(top):
    closed = top / "closed"
    closed.mkdir(mode=0o700)
    engine = Server("corvane", closed / "engine", ENGINE_SETTINGS)
    try:
        engine.settings["agent"] = {"kestrix_work_dir": str(engine.directory / "work")}
        assert engine.run() != 0
        last = engine.log_records()[-1]
        assert last["message"] == "the programs of projects cannot reach their folders, so the engine does not start"
        assert (
            f'the folder "{closed}" on the way, of owner 0:0 and mode 0700, does not let others '
            f'pass. Let them pass it (chmod o+x "{closed}")'
        ) in last["error"]
        assert mode_of(closed) == 0o700
    finally:
        engine.dispose()


def test_a_failing_coding_agent_leaves_its_last_error_lines_in_its_round_and_the_log(
        private_engine):
    engine = private_engine
    run_a_task(engine, FAILING_AGENT)
    query = engine.database.query

    failed = "SELECT id, error_msg FROM auto_ops_rounds WHERE round_no = 1 AND status = 'failed'"
    eventually(lambda: query(failed))
    [(round_id, error)] = query(failed)
    assert error.endswith("its error output ends: 90\n91\n92\n93\n94\n95\n96\n97\n98\n99\n100\n"
                          "agent: the model refused the key"), error
    assert "\n89\n" not in error
    logged = [record for record in engine.log_records()
              if record["message"] == "the coding agent's round failed"]
    assert any(record.get("project_id") == "7" and "the model refused the key" in record["error"]
               for record in logged), logged
