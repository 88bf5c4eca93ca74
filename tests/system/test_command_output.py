"""A command's text reaches its shell on no command line that other users of the host can read,
and what it prints past what the engine keeps costs its project, not the engine."""

import os
import re
import subprocess
import sys
import threading

import pytest

from programs import eventually, new_mark
from test_project_users import started


@pytest.fixture(autouse=True)
def as_root():
    assert os.geteuid() == 0, "only root runs commands as a project's user; run the tests as root"


# Run as a user of the host that is neither root nor a project's: the command lines of every
# process that hold the mark that it reads, and whether the engine's own could be read.
SCAN = """
import pathlib, sys
mark, engine = sys.stdin.read().encode(), sys.argv[1]
found, engine_seen = [], False
for entry in pathlib.Path("/proc").iterdir():
    try:
        line = (entry / "cmdline").read_bytes()
    except OSError:
        continue
    engine_seen |= entry.name == engine and b"-config" in line
    if mark in line:
        found.append(f"{entry.name}: {line!r}")
print(engine_seen)
print("\\n".join(found))
"""


@pytest.mark.parametrize("tool, ended_well", [("cmd_exec", "exit code: 0"), ("execute_command", "")])
def test_no_command_line_holds_a_running_commands_text(engine, tool, ended_well):
    project = started(engine)
    mark = new_mark()
    answer = {}
    command = threading.Thread(target=lambda: answer.update(text=project.tool(
        tool, command=f"echo 'Bearer {mark}' >/dev/null; touch started; sleep 5", timeout=60)))
    command.start()
    try:
        eventually(lambda: (project.work / "started").exists())
        scan = subprocess.run([sys.executable, "-c", SCAN, str(engine.process.pid)], input=mark,
                              user=65534, group=65534, capture_output=True, text=True, check=True)
    finally:
        command.join()
    engine_seen, *found = scan.stdout.split("\n")
    assert engine_seen == "True", scan.stdout
    assert not any(found), scan.stdout
    assert ended_well in answer["text"] and "Exit error" not in answer["text"], answer


def cpu_seconds(pid):
    """What the process itself has spent on a CPU, not its children."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_endless_output_costs_its_project_and_the_engine_keeps_its_first_4000_bytes(engine):
    project = started(engine)
    before = cpu_seconds(engine.process.pid)
    answer = project.tool("cmd_exec", command="cat /dev/zero", timeout=10)
    spent = cpu_seconds(engine.process.pid) - before
    shown = re.match(r"(\0*)\n\.\.\.\[输出截断，共 (\d+) 字符\]\n---\n耗时: ", answer)
    assert shown, answer[-300:]
    assert len(shown[1]) == 4000
    assert int(shown[2]) > 100 * 4000, answer[-300:]
    assert "exit error: " in answer, answer[-300:]
    assert spent <= 1, f"the engine spent {spent:.2f} s of CPU on 10 s of output"
