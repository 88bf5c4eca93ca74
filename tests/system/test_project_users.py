"""Run as root, the engine runs each project's programs as a host user of that project's own, and
bounds their /tmp and /dev/shm, their processes, their memory, their folder's bytes and their share
of the CPU; the engine and other projects go on past those bounds."""

import json
import os
import pathlib
import shlex
import signal
import socket
import subprocess
import textwrap
import threading
import time

import pytest
import requests

from conftest import ENGINE_SETTINGS
from programs import PROJECT_UID_BASE, Server, eventually, merged
from signing import Signed, grant


@pytest.fixture(autouse=True)
def as_root():
    assert os.geteuid() == 0, "only root can change users; run the tests as root, as CI does"


UID_BASE = PROJECT_UID_BASE
MiB = 1 << 20


def root_only_file():
    """A file of the system that only root may read, and that confinement does not hide."""
    hidden = ("shadow", "gshadow", "sudoers", "/etc/ssh/", "/etc/ssl/private")
    for path in sorted(pathlib.Path("/etc").rglob("*")):
        try:
            info = path.lstat()
        except OSError:
            continue
        if (path.is_file() and not path.is_symlink() and info.st_uid == 0 and not info.st_mode & 0o044
                and not any(word in str(path) for word in hidden)):
            return path
    pytest.fail("this host has no file of the system that only root may read")


class Project:
    """The project of an engine, as a member's requests reach it."""

    def __init__(self, engine):
        self.engine, self.id = engine, engine.settings["platform"]["project_id"]
        self.auth = Signed(engine.settings["platform"]["hmac_secret"], self.id)
        self.work = engine.directory / "work" / "project"

    def call(self, method, path, **body):
        answer = requests.request(
            method, f"{self.engine.url}/api/v1{path}", json=body, auth=self.auth, timeout=120
        )
        assert answer.ok, answer.text
        return answer.json()["data"]

    def tool(self, name, **arguments):
        call = {"id": "c1", "type": "function",
                "function": {"name": name, "arguments": json.dumps(arguments)}}
        return self.call("POST", "/llm/tools/execute", tool_calls=[call])[0].get("content", "")

    def command(self, line, timeout=60):
        return self.tool("cmd_exec", command=line, timeout=timeout)


def started(engine, **agent):
    engine.settings["agent"] = {"kestrix_work_dir": str(engine.directory / "work"), **agent}
    engine.start()
    return Project(engine)


@pytest.fixture
def engine_of_8(tmp_path):
    settings = merged(ENGINE_SETTINGS, {"platform": {"project_id": "8", "project_key": "key-8"}})
    server = Server("corvane", tmp_path / "engine-8", settings)
    yield server
    server.dispose()


def test_each_projects_commands_run_as_its_own_user_and_read_only_what_any_user_may(
        engine, engine_of_8):
    secret = root_only_file()
    for project in (started(engine), started(engine_of_8)):
        answer = project.command(f"cat {secret}; head -n 1 /etc/passwd; echo mine >mine; id -u")
        assert f"{secret}: Permission denied" in answer, answer
        assert "root:x:0:0" in answer, answer
        mine = (project.work / "mine").stat()
        assert (mine.st_uid, mine.st_gid) == (UID_BASE + int(project.id),) * 2
        assert (project.work.stat().st_uid) == UID_BASE + int(project.id)



def test_task_documents_that_the_engine_writes_are_the_projects_to_read_and_change(engine):
    project = started(engine)
    task = project.call("POST", "/projects/7/autoops/tasks", name="文档", priority="P3")
    docs = f"/projects/7/autoops/tasks/{task['task_id']}/plan/docs"
    folder = project.call("PUT", f"{docs}/PRD.md", content="written by the engine\n")["software_name"]
    assert folder
    user = UID_BASE + 7
    for made in (project.work / folder, project.work / folder / "PRD.md",
                 project.work / ".software-names.json"):
        assert (made.stat().st_uid, made.stat().st_gid) == (user, user), made

    answer = project.command(
        f"cat {folder}/PRD.md && echo 'changed by the child' >>{folder}/PRD.md"
        f" && echo 'made by the child' >{folder}/TAD.md && echo changed")
    assert "written by the engine" in answer and "changed" in answer, answer
    assert project.call("GET", f"{docs}/PRD.md")["content"] == (
        "written by the engine\nchanged by the child\n")
    assert project.call("GET", f"{docs}/TAD.md")["content"] == "made by the child\n"
    # And the engine writes again what the child changed.
    project.call("PUT", f"{docs}/PRD.md", content="the engine's again\n")
    assert "the engine's again" in project.command(f"cat {folder}/PRD.md")

# Stands in for the compiler: notes what it could read and who it was, in its project's folder, and
# "builds" the prepared program into the folder that it is given.
COMPILER = """#!/bin/sh
cat {secret} >read-by-build 2>&1
head -n 1 /etc/passwd >>read-by-build
echo built >built
cp cmd_* "$3"
"""
PROGRAM = """#!/bin/sh
cat {secret} 2>&1
echo mine >mine
echo started
exec sleep 600
"""


def deployed(engine, compiler, program, **agent):
    """Starts the engine with `compiler` standing in for the Go compiler, and deploys `program`,
    put in the project's folder "service", as its server: gives the project and the job's status
    once the job has finished."""
    tools = engine.directory / "tools"
    tools.mkdir()
    (tools / "go").write_text(compiler)
    (tools / "go").chmod(0o755)
    engine.environment["PATH"] = f"{tools}:{os.environ['PATH']}"
    project = started(engine, **agent)
    project.call("PUT", "/features/deploy", project_id=7, enabled=True)
    source = project.work / "service"
    source.mkdir(parents=True)
    (source / "cmd_api").write_text(program)
    # As the engine gives the project the folders that it makes for it.
    os.chown(source, UID_BASE + 7, UID_BASE + 7)
    job = project.call("POST", "/deploy/start", project_id=7, deploy_type="go_binary",
                       source_dir="service")

    def finished():
        status = project.call("GET", f"/deploy/status/{job['id']}")
        return status["completed_at"] and status

    return project, eventually(finished)


def test_a_build_step_and_a_hosted_program_run_as_the_projects_own_user(engine):
    secret = root_only_file()
    project, status = deployed(engine, COMPILER.format(secret=secret),
                               PROGRAM.format(secret=secret))
    assert status["status"] == "success"
    source = project.work / "service"
    read = (source / "read-by-build").read_text()
    assert "Permission denied" in read and "root:x:0:0" in read, read
    assert (source / "built").stat().st_uid == UID_BASE + 7

    product = engine.directory / "hosted" / "7"

    def hosted_log():
        text = (product / "server.log").read_text() if (product / "server.log").exists() else ""
        return "started" in text and text

    assert "Permission denied" in eventually(hosted_log)
    assert (product / "mine").stat().st_uid == UID_BASE + 7
    assert product.stat().st_uid == UID_BASE + 7
    assert (product / "server.log").stat().st_uid == UID_BASE + 7
    assert engine.stop() == 0


def shared_memory():
    for line in pathlib.Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("Shmem:"):
            return int(line.split()[1]) * 1024


# Forks sleepers, says how many started and how many forks failed, and holds them a while.
FORKER = """python3 -c '
import os, sys, time
started = failed = 0
for _ in range({count}):
    try:
        if os.fork() == 0:
            os.closerange(0, 3)
            time.sleep(30)
            os._exit(0)
        started += 1
    except BlockingIOError:
        failed += 1
print("started", started, "failed", failed, flush=True)
time.sleep({hold})'"""


def test_its_tmp_and_its_processes_are_bounded_while_the_engine_and_others_go_on(
        engine, engine_of_8):
    project = started(engine, tmp_size=64 * MiB, max_processes=100)
    other = started(engine_of_8)

    before = shared_memory()
    answer = project.command(
        "dd if=/dev/zero of=/tmp/big bs=1M count=160 2>&1 | head -n 1;"
        " du -m /tmp/big; awk '/^Shmem:/ {print \"shmem\", $2 * 1024}' /proc/meminfo")
    assert "No space left on device" in answer, answer
    assert "64\t/tmp/big" in answer, answer
    # Other programs of this host change it too, a little.
    grown = int(answer.split("shmem ")[1].split()[0]) - before
    assert grown < 64 * MiB + 32 * MiB, answer

    result = {}
    forking = threading.Thread(
        target=lambda: result.update(answer=project.command(FORKER.format(count=1500, hold=8))))
    forking.start()

    def users_processes():
        count = 0
        for entry in pathlib.Path("/proc").iterdir():
            try:
                count += entry.name.isdigit() and entry.stat().st_uid == UID_BASE + 7
            except OSError:
                pass
        return count

    eventually(lambda: users_processes() >= 90)
    assert requests.get(f"{engine.url}/health", timeout=10).ok
    assert "answer 8" in other.command("echo answer $((4 * 2))")
    assert users_processes() <= 100
    # A command of its own that finds no room for its launch says which bound holds it back.
    eventually(lambda: users_processes() >= 98)
    answer = project.command("echo ran")
    assert "exit error: the programs of project 7 may number at most 100" in answer, answer
    assert "ran" not in answer.split("---")[0], answer
    forking.join()
    # What it started has ended, and been reaped, by the time that its answer came.
    assert users_processes() == 0
    answer = result["answer"]
    counts = answer.split("started ")[1].split()
    started_count, failed_count = int(counts[0]), int(counts[2])
    assert 50 < started_count <= 100 and started_count + failed_count == 1500, answer

    # Its /dev takes no file, which would hold memory past that bound, but its devices take writes.
    answer = project.command(
        "dd if=/dev/zero of=/dev/big bs=1M count=100 2>&1 | head -n 1; ls /dev/big;"
        " echo taken >/dev/null && echo 'null took it'")
    assert "'/dev/big': Read-only file system" in answer, answer
    assert "cannot access '/dev/big'" in answer and "null took it" in answer, answer


GiB = 1 << 30


def meminfo(field):
    for line in pathlib.Path("/proc/meminfo").read_text().splitlines():
        if line.startswith(f"{field}:"):
            return int(line.split()[1]) * 1024


def bounded(engine):
    return started(engine, max_memory=GiB, max_disk=GiB, tmp_size=GiB)


def while_running(project, line, probe, timeout=120):
    """Runs `line` as the project's command and gives its answer and what `probe` gave at its
    highest while it ran."""
    result = {}
    command = threading.Thread(target=lambda: result.update(answer=project.command(line, timeout)))
    command.start()
    highest = probe()
    while command.is_alive():
        highest = max(highest, probe())
        time.sleep(0.02)
    command.join()
    return result["answer"], highest


def test_what_its_programs_hold_of_memory_and_dev_shm_is_bounded_and_the_answer_says_why(engine):
    project = bounded(engine)
    before = meminfo("Shmem")
    answer, shmem = while_running(
        project, "dd if=/dev/zero of=/dev/shm/big bs=1M count=1536 2>&1 | tail -n 1; sleep 1",
        lambda: meminfo("Shmem"))
    # Other programs of this host change it too, a little.
    assert shmem - before <= 1.05 * GiB, answer

    # In pieces, every page touched, so that what it holds is seen growing before it ends. The
    # other programs of this host take and give back memory meanwhile, which only adds to what is
    # seen: the least of three tries is the nearest to what the project took.
    tries = []
    for _ in range(3):
        available = meminfo("MemAvailable")
        answer, fallen = while_running(
            project, "python3 -c 'import time\nheld = []\nfor _ in range(48):\n"
            "    held.append(bytearray(64 << 20))\n    time.sleep(0.02)\nprint(\"allocated\")'",
            lambda: available - meminfo("MemAvailable"))
        assert "allocated" not in answer, answer
        assert "out of memory: the programs of project 7 may hold 1.00 GiB together" in answer, answer
        tries.append(fallen)
    print(f"/dev/shm grew the host's Shmem by {(shmem - before) / (1 << 20):.0f} MiB; a 3 GiB "
          f"allocation took {', '.join(f'{fallen / (1 << 20):.0f}' for fallen in tries)} MiB of "
          "its available memory")
    assert min(tries) <= 1.2 * GiB, tries
    assert "exit code: 0" in project.command("echo still runs")
    # A program of the command's ended past the bound while the command itself went on.
    answer = project.command("python3 -c 'b = b\"x\" * (3 << 30)'; echo went on")
    assert "went on" in answer, answer
    assert ("exit code: 0 (out of memory: the programs of project 7 may hold 1.00 GiB together"
            in answer), answer


def test_a_hosted_program_ended_past_the_memory_bound_as_it_starts_fails_its_deploy(engine):
    _, status = deployed(
        engine, '#!/bin/sh\ncp cmd_* "$3"\n',
        "#!/bin/sh\necho starting\nexec python3 -c 'b = b\"x\" * (1 << 30)'\n",
        max_memory=256 * MiB)
    assert status["status"] == "failed", status
    assert status["error_msg"].startswith(
        "deploy stage: start go binary: the program ended as it started: out of memory: the "
        "programs of project 7 may hold 256.0 MiB together"), status
    assert "\nerror: start go binary: the program ended as it started: out of memory" in (
        status["deploy_log"]), status
    assert engine.stop() == 0


def folder_bytes(folder):
    return sum(path.lstat().st_blocks * 512 for path in folder.rglob("*"))


def test_what_its_programs_write_into_its_folder_is_bounded_until_it_holds_less(engine):
    project = bounded(engine)
    # One file stops at the bound.
    answer = project.command("dd if=/dev/zero of=big bs=1M count=2048", timeout=120)
    assert folder_bytes(project.work) <= 1.2 * GiB, answer
    assert "past `agent.max_disk` (1.00 GiB" in answer, answer
    # Past it, a command runs only to free the folder: it writes nothing, and its answer says why.
    answer = project.command("echo ran >ran")
    assert "a command there may only remove files" in answer, answer
    assert not (project.work / "ran").exists() or (project.work / "ran").stat().st_size == 0
    answer = project.command("rm -f big ran && echo removed")
    assert "removed" in answer and "exit code: 0" in answer, answer
    assert not (project.work / "big").exists()
    answer = project.command("echo ran >ran")
    assert "exit code: 0" in answer and "past `agent.max_" not in answer, answer
    assert (project.work / "ran").read_text() == "ran\n"
    (project.work / "ran").unlink()

    # Many files, each below it, at full speed: the watch of the folder ends the writer.
    answer = project.command(
        "for i in $(seq 16); do dd if=/dev/zero of=part$i bs=1M count=128 2>/dev/null; done;"
        " echo wrote all", timeout=120)
    held = folder_bytes(project.work)
    print(f"written past the bound of 1 GiB at full speed: {(held - GiB) / (1 << 20):.0f} MiB")
    assert held <= 1.2 * GiB, answer
    assert "wrote all" not in answer and "its programs were ended" in answer, answer
    for part in project.work.glob("part*"):
        part.unlink()
    assert "exit code: 0" in project.command("echo ran")


# Twenty bodies of 64 MiB take a sanitized build minutes to read.
@pytest.mark.timeout(600)
def test_what_the_engine_itself_writes_into_its_folder_stops_at_the_bound(engine):
    project = bounded(engine)
    content = "x" * (64 * MiB)
    answers = [project.tool("write_file", path=f"part{i}", content=content) for i in range(20)]
    held = folder_bytes(project.work)
    written = [answer for answer in answers if answer.startswith("File written")]
    print(f"20 writes of 64 MiB against 1 GiB: {len(written)} written, {held / MiB:.0f} MiB held")
    assert held <= GiB, answers[-1]
    # Each write past the bound is refused, names it, and leaves nothing.
    assert len(written) >= 15 and answers[:len(written)] == written, answers
    for i, answer in enumerate(answers[len(written):], start=len(written)):
        # It would reach the bound to the rounded figure, and pass it by a few blocks: in bytes.
        assert "past `agent.max_disk` (1.00 GiB, 1073741824 bytes): nothing was written" in answer, answer
        assert not (project.work / f"part{i}").exists()
    for part in project.work.glob("part*"):
        part.unlink()


def test_its_programs_make_no_user_namespace_of_their_own(engine):
    project = started(engine)
    answer = project.command("unshare -Ur true")
    assert "exit code: 0" not in answer, answer


def test_the_entries_of_its_folder_are_bounded_as_its_bytes(engine):
    project = started(engine, max_files=2000)
    answer = project.command("for i in $(seq 5000); do : >f$i; done; echo made all", timeout=120)
    made = sum(1 for _ in project.work.glob("f*"))
    print(f"entries made past the bound of 2000: {made - 2000}")
    bound = "holds more than 2,000 files, folders and links, past `agent.max_files` (2,000)"
    assert bound in answer and "its programs were ended" in answer, answer
    assert "made all" not in answer and made < 5000, answer
    # Past it, a command may only remove: the file that it made holds nothing, and the project's
    # own command frees the folder.
    later = project.command("echo later >later")
    assert bound in later and "a command there may only remove files" in later, later
    assert not (project.work / "later").exists() or (project.work / "later").stat().st_size == 0
    removed = project.command("rm -f f* later", timeout=120)
    assert "exit code: 0" in removed, removed
    assert not any(project.work.glob("f*"))
    ran = project.command("echo ran")
    assert "exit code: 0" in ran and "past `agent.max_" not in ran, ran


def test_every_name_counts_and_a_command_that_frees_a_folder_runs_to_its_end(engine):
    project = started(engine, max_disk=256 * MiB, max_files=3000)
    # Names of one file take no file of the file system's, and are made as fast as one call each.
    answer = project.command(python("""
        import os
        open("linked", "w").close()
        for n in range(5000):
            os.link("linked", f"name{n}")
        print("linked all")
        """), timeout=120)
    names = sum(1 for _ in project.work.iterdir())
    print(f"hard links made against a bound of 3,000 entries: {names}")
    assert names <= 3600, (names, answer)
    assert "linked all" not in answer and "its programs were ended" in answer, answer
    assert "holds more than 3,000 files, folders and links, past `agent.max_files` (3,000)" in (
        answer), answer
    removed = project.command("rm -f linked name*", timeout=120)
    assert "exit code: 0" in removed and "now holds less than its bounds" in removed, removed

    # Past both bounds: a count ends at the bound of entries, so that each look counts the bytes
    # of whatever the remover has not reached yet, and the bytes lie where it reaches them last.
    user = UID_BASE + int(project.id)
    for round in range(10):
        for n in range(5400):
            made = project.work / f"f{n}"
            made.touch()
            os.chown(made, user, user)
        deep = project.work / "zz"
        deep.mkdir()
        for n in range(10):
            with open(deep / f"big{n}", "wb") as big:
                os.posix_fallocate(big.fileno(), 0, 30 * MiB)
        for made in (deep, *deep.iterdir()):
            os.chown(made, user, user)
        answer = project.command("rm -rf f* zz && echo removed all", timeout=120)
        assert "removed all" in answer and "exit code: 0" in answer, (round, answer)
        assert "past `agent.max_files` (3,000): until it holds less, a command there may only" in (
            answer), (round, answer)
        assert "now holds less than its bounds, and commands run there as before" in answer, (
            round, answer)
        assert not [entry for entry in project.work.iterdir() if entry.name[0] in "fz"], round
    ran = project.command("echo ran >ran")
    assert "exit code: 0" in ran and "past `agent.max_" not in ran, ran


class Hosted(Project):
    """A project of a multi-project engine, granted now."""

    def __init__(self, engine, project):
        grant(engine, project)
        self.engine, self.id = engine, project
        self.auth = Signed(engine.settings["platform"]["hmac_secret"], project)
        self.work = engine.directory / "work" / "project" / project


# Renames the later project's folder, swaps it with one of its own (RENAME_EXCHANGE), removes it
# and closes the way to it, by the system calls themselves, and says which of them were let through.
TRIES = ("import ctypes, os; c = ctypes.CDLL(None, use_errno=True); os.mkdir('swap');"
         " print([n for n, r in [('renamed', c.renameat2(-100, b'9', -100, b'nine', 0)),"
         " ('exchanged', c.renameat2(-100, b'9', -100, b'swap', 2)),"
         " ('removed', c.unlinkat(-100, b'9', 0x200)), ('closed', c.chmod(b'.', 0o700))]"
         " if r == 0] or 'all refused')")


def test_a_project_can_neither_move_nor_count_a_later_projects_folder(engine):
    engine.settings["platform"] |= {"multi_project": True, "project_id": ""}
    engine.settings["agent"] = {"kestrix_work_dir": str(engine.directory / "work"),
                                "max_disk": 40 * MiB}
    engine.start()
    shared = engine.directory / "work" / "project"
    first = Hosted(engine, "2")
    # Its command runs before the later project is granted, makes a folder at that project's name
    # first, and goes on once that project has written.
    result = {}
    mover = threading.Thread(target=lambda: result.update(answer=first.command(
        "mkdir 9 && echo planted >9/PRD.md && while [ ! -e go ]; do sleep 0.05; done;"
        " mv 9 nine && echo moved; rm -rf 9/data; chmod 700 . && echo closed;"
        f" /usr/bin/python3 -c \"{TRIES}\";"
        " head -c 20M /dev/zero >mine && mv mine own && rm own"
        " && git init -q . && git -c user.name=p -c user.email=p@localhost commit -q --allow-empty"
        " -m own && echo wrote its own", timeout=120)))
    mover.start()
    try:
        eventually(lambda: (shared / "9" / "PRD.md").exists())
        later = Hosted(engine, "9")
        answer = later.command("ls; head -c 30M /dev/zero >data && echo wrote")
        assert "wrote" in answer and "exit code: 0" in answer, answer
        assert "PRD.md" not in answer, answer
        (shared / "go").touch()
    finally:
        mover.join()
    answer = result["answer"]
    # Refused, and the later project's data lies where it was, counted as its own alone.
    assert "moved" not in answer and "closed" not in answer and "all refused" in answer, answer
    assert not (shared / "nine").exists(), answer
    data = (shared / "9" / "data").stat()
    assert data.st_size == 30 * MiB and data.st_uid == UID_BASE + 9, answer
    assert "wrote its own" in answer and "exit code: 0" in answer, answer
    assert "past `agent.max_disk`" not in answer, answer
    # What the first project planted at the later one's name is set aside, still its own.
    (aside,) = shared.glob("9.set-aside-*")
    assert (aside / "PRD.md").stat().st_uid == UID_BASE + 2
    # The shared folder lets others only pass, and the first project's user works on in it.
    assert shared.stat().st_mode & 0o7777 == 0o1771 and shared.stat().st_gid == UID_BASE + 2
    assert shared.stat().st_uid == 0
    # Its repository, whose top is that folder, is its own still, to its commands after too.
    assert (shared / ".git").stat().st_uid == UID_BASE + 2
    answer = first.command("git log --format=%s")
    assert "own" in answer and "exit code: 0" in answer, answer
    answer = later.command("stat -c %s data")
    assert "31457280" in answer and "exit code: 0" in answer, answer


# Commits its goal in its project's folder, at the top, and notes what git said.
COMMITTING_AGENT = """#!/bin/sh
cd "$HOME/project" && git init -q . && git -c user.name=a -c user.email=a@localhost commit -q \\
  --allow-empty -m "$3" >>said 2>&1 && git log --format=%s >>said 2>&1; echo "$3" >>goals
"""


def test_the_first_projects_coding_agent_commits_in_its_folder_beside_a_later_projects(engine):
    program, work = engine.directory / "kestrix", engine.directory / "work"
    work.mkdir()
    program.write_text(COMMITTING_AGENT)
    program.chmod(0o755)
    engine.settings["platform"] |= {"multi_project": True, "project_id": ""}
    with socket.create_server(("127.0.0.1", 0)) as silent_model:
        model_url = f"http://127.0.0.1:{silent_model.getsockname()[1]}"
        engine.settings["llm"] = {"deepseek": {"api_key": "key", "base_url": model_url}}
        engine.settings["agent"] = {"kestrix_binary": str(program), "kestrix_work_dir": str(work),
                                    "max_concurrent": 1, "schedule_interval": "50ms"}
        engine.start()
        first = Hosted(engine, "2")
        assert "exit code: 0" in first.command("true")
        assert "exit code: 0" in Hosted(engine, "9").command("echo its own >notes")
        shared = work / "project"
        assert (shared.stat().st_uid, shared.stat().st_gid) == (0, UID_BASE + 2)
        answer = requests.post(f"{engine.url}/api/v1/agent/tasks", json={"title": "committed"},
                               auth=first.auth, timeout=30)
        assert answer.ok, answer.text
        eventually((shared / "goals").exists)
    assert (shared / "said").read_text() == "committed\n"
    assert (shared / "9" / "notes").read_text() == "its own\n"


def command_seconds(project, line, runs):
    """The median time of a command, as a member waits for its answer."""
    times = []
    for _ in range(runs):
        start = time.monotonic()
        assert "exit code: 0" in project.command(line)
        times.append(time.monotonic() - start)
    return sorted(times)[len(times) // 2]


# Work that needs the CPU alone, some tenths of a second of it.
COUNTING = "i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done"


def test_one_projects_busy_programs_leave_the_others_their_share_of_the_cpu(engine, engine_of_8):
    busy, other = started(engine), started(engine_of_8)
    # 60 loops, each in a session of its own (which the host's scheduler may give a share of its
    # own where no group holds it), would leave work beside them a quarter of a CPU or less, were it
    # not for the share of each project. An echo is its few programs' wake-ups, each of which would
    # wait for the busy project's running turn to end, were it not for the short turns of the engine
    # and of a launch's own steps. What else runs on the host moves the figures of a try, so the
    # bounds hold where one try of three keeps both.
    tries = []
    for _ in range(3):
        at_rest = command_seconds(other, COUNTING, 3)
        echo_at_rest = command_seconds(other, "echo here", 5)
        # Each loop ends by itself, and the command's timeout ends what is left.
        loops = threading.Thread(target=lambda: busy.command(
            "for i in $(seq 60); do timeout 20 setsid sh -c 'while :; do :; done' & done; wait",
            timeout=25))
        loops.start()
        try:
            eventually(lambda: sum(1 for entry in pathlib.Path("/proc").iterdir()
                                   if entry.name.isdigit() and owner_of(entry) == UID_BASE + 7) >= 60)
            beside = command_seconds(other, COUNTING, 3)
            echo_beside = command_seconds(other, "echo here", 5)
        finally:
            loops.join()
        print(f"another project's counting: {at_rest * 1000:.0f} ms at rest, "
              f"{beside * 1000:.0f} ms beside 60 busy loops; its echo: {echo_at_rest * 1000:.0f} ms, "
              f"{echo_beside * 1000:.0f} ms")
        tries.append((beside / at_rest, echo_beside / echo_at_rest))
        if max(tries[-1]) <= 2:
            break
    assert min(max(ratios) for ratios in tries) <= 2, tries


def owner_of(entry):
    try:
        return entry.stat().st_uid
    except OSError:
        return None


def held_on_disk(folder):
    """The bytes that the files below `folder` take of the disk, each file once, however deep its
    path, counted apart from the engine."""
    seen, held = set(), 0
    for _, folders, files, at in os.fwalk(folder, follow_symlinks=False):
        for name in folders + files:
            info = os.stat(name, dir_fd=at, follow_symlinks=False)
            if (info.st_dev, info.st_ino) not in seen:
                seen.add((info.st_dev, info.st_ino))
                held += info.st_blocks * 512
    return held


# Python in the project's own command, for the writes that a shell cannot make.
def python(script):
    return "python3 -c " + shlex.quote(textwrap.dedent(script))


PARALLEL = "for i in $(seq {n}); do {each} & done; wait; echo wrote all"
WRITES = {
    "one writer": "dd if=/dev/zero of=big bs=1M count=2048",
    "8 parallel writers": PARALLEL.format(
        n=8, each="dd if=/dev/zero of=part$i bs=1M count=512 2>/dev/null"),
    "16 processes of 64 KiB files": PARALLEL.format(n=16, each=python("""
        import os, sys
        piece = bytes(64 << 10)
        for n in range(4096):
            with open(f"small-{sys.argv[1]}-{n}", "wb") as out:
                out.write(piece)
        """) + " $i"),
    "200,000 empty files, then 8 parallel writers": None,  # in two commands, below
    "sparse files with their holes filled, 4 at once": PARALLEL.format(
        n=4, each="(truncate -s 1G sparse$i && "
                  "dd if=/dev/zero of=sparse$i bs=1M count=1024 conv=notrunc 2>/dev/null)"),
    "mmap writes": PARALLEL.format(n=2, each=python("""
        import mmap, os, sys
        out = os.open(f"mapped{sys.argv[1]}", os.O_RDWR | os.O_CREAT)
        os.ftruncate(out, 1 << 30)
        pages = mmap.mmap(out, 1 << 30)
        for at in range(0, 1 << 30, 4096):
            pages[at] = 120
        """) + " $i"),
    "copy_file_range": "head -c 268435456 /dev/zero >source && " + PARALLEL.format(n=4, each=python("""
        import os, sys
        source = os.open("source", os.O_RDONLY)
        for n in range(3):
            out = os.open(f"copy-{sys.argv[1]}-{n}", os.O_WRONLY | os.O_CREAT)
            left = 256 << 20
            while left > 0:
                left -= os.copy_file_range(source, out, left, 0)
            os.close(out)
        """) + " $i"),
    "4 files of 400 MiB beneath a path longer than PATH_MAX": python("""
        import os
        for _ in range(18):
            os.mkdir("d" * 250)
            os.chdir("d" * 250)
        piece = bytes(1 << 20)
        for n in range(4):
            with open(f"deep{n}", "wb") as out:
                for _ in range(400):
                    out.write(piece)
        print("wrote all")
        """),
}


def test_no_way_of_writing_takes_its_folder_far_past_its_bound(engine):
    project = bounded(engine)
    assert "exit code: 0" in project.command("true")
    kept = {entry.name for entry in project.work.iterdir()}
    figures = {}
    for case, line in WRITES.items():
        started_at = time.monotonic()
        if line is None:
            answer = project.command(python("""
                import os
                for n in range(200_000):
                    if n % 1000 == 0:
                        os.mkdir(f"many{n // 1000}")
                    os.close(os.open(f"many{n // 1000}/{n}", os.O_CREAT | os.O_WRONLY))
                """), timeout=120)
            assert "exit code: 0" in answer, answer
            counted_at = time.monotonic()
            assert "exit code: 0" in project.command("true")
            print(f"a command in a folder of 200,000 files: {time.monotonic() - counted_at:.2f} s")
            line = WRITES["8 parallel writers"]
        answer = project.command(line, timeout=120)
        held = held_on_disk(project.work)
        figures[case] = (held / GiB, time.monotonic() - started_at)
        assert "wrote all" not in answer and "past `agent.max_disk` (1.00 GiB" in answer, (case, answer)
        assert held <= 1.2 * GiB, (case, held / GiB, answer)
        later = project.command("echo later >later")
        assert "past `agent.max_disk` (1.00 GiB" in later, (case, later)
        # Past it, a command may only remove: the file that it made holds nothing.
        assert "a command there may only remove files" in later, (case, later)
        assert not (project.work / "later").exists() or (project.work / "later").stat().st_size == 0
        removed = project.command(
            "find . -mindepth 1 -maxdepth 1 " + " ".join(f"! -name {shlex.quote(name)}" for name in kept)
            + " -exec rm -rf {} +", timeout=120)
        assert "exit code: 0" in removed, (case, removed)
        assert {entry.name for entry in project.work.iterdir()} == kept, case
        ran = project.command("echo ran")
        assert "exit code: 0" in ran and "past `agent.max_" not in ran, (case, ran)
    print("what the folder held when its writers were ended, against its bound of 1 GiB:")
    for case, (held, seconds) in figures.items():
        print(f"  {case}: {held * 1024:.0f} MiB ({seconds:.1f} s)")


def host_user_of(project):
    """The host user that the project's commands run as, by what they make."""
    project.command("echo mine >mine")
    return (project.work / "mine").stat().st_uid


def test_a_second_engine_does_not_start_as_the_host_users_of_the_firsts_projects(
        engine, engine_of_8, tmp_path):
    claims = str(tmp_path / "project-users")
    assert host_user_of(started(engine, project_user_claims=claims)) == UID_BASE + 7

    engine_of_8.settings["agent"] = {"kestrix_work_dir": str(engine_of_8.directory / "work"),
                                     "project_user_claims": claims}
    assert engine_of_8.run() != 0
    refusals = [line for line in engine_of_8.console().splitlines() if "project_uid_base" in line]
    assert len(refusals) == 1, engine_of_8.console()
    assert f"the engine in {engine.directory} (pid {engine.process.pid})" in refusals[0], refusals

    # A range of its own, and the first engine's projects keep their users across its restart.
    other_base = UID_BASE + 10_000_000
    second = started(engine_of_8, project_user_claims=claims, project_uid_base=other_base)
    assert host_user_of(second) == other_base + 8
    assert engine.stop() == 0
    assert host_user_of(started(engine, project_user_claims=claims)) == UID_BASE + 7

    # An engine that is killed leaves its claim to the next, which another account can neither
    # read nor write to hold the range in its place.
    assert engine.stop(signal.SIGKILL) == -signal.SIGKILL
    listing = subprocess.run(
        ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "ls", claims],
        capture_output=True, text=True)
    assert listing.returncode != 0 and "Permission denied" in listing.stderr, listing
    assert host_user_of(started(engine, project_user_claims=claims)) == UID_BASE + 7
