"""A program of the project that keeps exchanging a file in its own folder with a link out of it
cannot lead the engine, which opens that file for a member, to the host's files."""

import subprocess
import sys
import time

import requests

from signing import Signed
from test_confinement import prepare, secrets_of

SWAP_SECONDS = 10

# Exchanges the two entries named, as fast as it can, until it is ended; it ends itself, telling
# why, at the first exchange that fails.
SWAPPER = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
first, second = (os.fsencode(name) for name in sys.argv[1:3])
print("swapping", flush=True)
while libc.renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0:
    pass
sys.exit(os.strerror(ctypes.get_errno()))
"""


class Swapping:
    """Runs SWAPPER on `entry` and a link beside it to `target` while the block runs."""

    def __init__(self, entry, target):
        self.entry, self.link = entry, entry.with_name(entry.name + ".link")
        self.link.symlink_to(target)

    def __enter__(self):
        self.process = subprocess.Popen(
            [sys.executable, "-c", SWAPPER, str(self.entry), str(self.link)],
            stdout=subprocess.PIPE, text=True,
        )
        assert self.process.stdout.readline() == "swapping\n"
        return self

    def __exit__(self, *_):
        swapped_throughout = self.process.poll() is None
        self.process.kill()
        self.process.wait()
        assert swapped_throughout, self.process.returncode
        if self.entry.is_symlink():
            self.entry.unlink()
            self.link.rename(self.entry)
        else:
            self.link.unlink()


def for_seconds(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        yield


class Plan:
    """The plan document of a task of project 7, saved through the route that a member calls."""

    def __init__(self, engine):
        work = prepare(engine)
        engine.start()
        self.session = requests.Session()
        self.session.auth = Signed(engine.settings["platform"]["hmac_secret"], "7")
        self.api = f"{engine.url}/api/v1"
        self.configuration = engine.directory / "config.yaml"
        self.secrets = secrets_of(engine)
        task = self.session.post(f"{self.api}/projects/7/autoops/tasks",
                                 json={"name": "app", "priority": "P3"}, timeout=60)
        self.url = f"{self.api}/projects/7/autoops/tasks/{task.json()['data']['task_id']}/plan/docs/PRD.md"
        self.folder = self.session.put(self.url, json={"content": "the plan"},
                                       timeout=60).json()["data"]["software_name"]
        self.file = work / "project" / self.folder / "PRD.md"
        assert self.file.read_text() == "the plan"

    def assert_never_shown(self, answers):
        """Some answers carried the plan, some met the link, and none the configuration, which
        holds the secrets."""
        configuration = self.configuration.read_text()
        assert all(secret in configuration for secret in self.secrets)
        plans = sum("the plan" in answer for answer in answers)
        leaks = [answer for answer in answers if any(secret in answer for secret in self.secrets)]
        assert 0 < plans < len(answers) and not leaks, (plans, len(answers), leaks[:1])


def test_reading_a_plan_document_never_answers_with_what_a_link_swapped_in_names(engine):
    plan = Plan(engine)
    with Swapping(plan.file, plan.configuration):
        answers = [plan.session.get(plan.url, timeout=60).text for _ in for_seconds(SWAP_SECONDS)]
    plan.assert_never_shown(answers)


def test_the_agents_file_read_never_answers_with_what_a_link_swapped_in_names(engine):
    plan = Plan(engine)
    call = {"id": "c1", "type": "function",
            "function": {"name": "file_read", "arguments": f'{{"path": "{plan.folder}/PRD.md"}}'}}
    with Swapping(plan.file, plan.configuration):
        answers = [
            plan.session.post(f"{plan.api}/llm/tools/execute", json={"tool_calls": [call]},
                              timeout=60).text
            for _ in for_seconds(SWAP_SECONDS)
        ]
    plan.assert_never_shown(answers)


def test_saving_a_plan_document_never_writes_what_a_link_swapped_in_names(engine):
    plan = Plan(engine)
    outside = engine.directory / "outside.txt"
    outside.write_text("a file of the host\n")
    configuration = plan.configuration.read_text()
    saves = attempts = 0
    with Swapping(plan.file, outside):
        for _ in for_seconds(SWAP_SECONDS):
            answer = plan.session.put(plan.url, json={"content": "the plan, saved"}, timeout=60)
            saves += answer.json()["code"] == 0
            attempts += 1
    # Some met the link, and were refused.
    assert 0 < saves < attempts, (saves, attempts)
    assert outside.read_text() == "a file of the host\n"
    assert plan.configuration.read_text() == configuration
    assert plan.file.read_text() == "the plan, saved"
