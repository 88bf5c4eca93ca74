"""What the engine runs for a project sees that project's folder and the system's, and nothing else
of the host: not the engine's configuration, not another project's folder."""

import base64
import ctypes
import json
import os
import threading
import time

import requests

from programs import eventually, marked_processes, new_mark, sleeping_as
from signing import Signed, grant

# Tries to read the engine's configuration and another project's folder, to write beside its own
# folder and to have the engine serve a link out of it; writes in its own. Its "server.log" shows
# each step.
PROBE = """#!/bin/sh
cat {config} && echo "read the configuration"
cat {other}/notes && echo "read another project"
echo x >{outside}
echo x >/etc/planted-by-probe || echo "outside refused"
echo mine >mine && echo "wrote its own"
ln -s {config} leak
echo "user $(id -u)"
echo started
{sleep}
"""


class Project:
    """A project of the engine (7 unless named), as a member's requests reach it."""

    def __init__(self, engine, project="7"):
        self.engine = engine
        self.auth = Signed(engine.settings["platform"]["hmac_secret"], project)

    def call(self, method, path, **body):
        answer = requests.request(
            method, f"{self.engine.url}/api/v1{path}", json=body, auth=self.auth, timeout=60
        )
        assert answer.ok, answer.text
        return answer.json()["data"]

    def tool(self, name, **arguments):
        call = {"id": "c1", "type": "function",
                "function": {"name": name, "arguments": json.dumps(arguments)}}
        return self.call("POST", "/llm/tools/execute", tool_calls=[call])[0].get("content", "")


def secrets_of(engine):
    platform = engine.settings["platform"]
    return (platform["hmac_secret"], platform["project_key"])


def prepare(engine, *others):
    """Gives project 7's work folder; `others` are project 8's folders, below the engine's."""
    work = engine.directory / "work"
    engine.settings["agent"] = {"kestrix_work_dir": str(work)}
    for other in others:
        (engine.directory / other).mkdir(parents=True)
        (engine.directory / other / "notes").write_text("project 8's own notes\n")
    return work


def test_a_program_deployed_from_a_plan_document_sees_only_its_own_folder(engine):
    work = prepare(engine, "web/projects/8")
    engine.start()
    project = Project(engine)
    engine.database.query(
        "INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
        " VALUES ('guide', '7', true)"
    )
    project.call("PUT", "/features/deploy", project_id=7, enabled=True)
    task = project.call("POST", "/projects/7/autoops/tasks", name="探针", priority="P3")

    mark, outside = new_mark(), engine.directory / "planted"
    script = PROBE.format(
        config=engine.directory / "config.yaml",
        other=engine.directory / "web" / "projects" / "8",
        outside=outside,
        sleep=sleeping_as(mark, 600),
    )
    saved = project.call("PUT", f"/projects/7/autoops/tasks/{task['task_id']}/plan/docs/PRD.md",
                         content=script)
    folder = saved["software_name"]
    assert (work / "project" / folder / "PRD.md").read_text() == script

    job = project.call("POST", "/deploy/start", project_id=7, deploy_type="go_binary",
                       source_dir=f"{folder}/PRD.md", build_dir=".", port=0)

    def finished():
        status = project.call("GET", f"/deploy/status/{job['id']}")
        return status["completed_at"] and status

    assert eventually(finished)["status"] == "success"

    hosted = engine.directory / "hosted" / "7"

    def hosted_log():
        text = (hosted / "server.log").read_text() if (hosted / "server.log").exists() else ""
        return "started" in text and text

    log = eventually(hosted_log)
    assert "wrote its own" in log and "outside refused" in log, log
    assert "read the configuration" not in log and "read another project" not in log, log
    assert "project 8's own notes" not in log and "user 0" not in log, log
    assert not any(secret in log for secret in secrets_of(engine)), log
    assert (hosted / "mine").read_text() == "mine\n"
    # Nor does the engine serve the program's folder, or what its links lead to.
    assert (hosted / "leak").is_symlink()
    leak = requests.get(f"{engine.url}/public/projects/7/leak", timeout=30)
    assert leak.status_code == 404 and not any(s in leak.text for s in secrets_of(engine)), leak.text
    assert not outside.exists() and not os.path.exists("/etc/planted-by-probe")
    eventually(lambda: marked_processes(mark))
    assert engine.stop() == 0
    eventually(lambda: not marked_processes(mark))


def test_the_command_tools_see_only_their_project_folder(engine):
    # Project 8's work folder lies in project 7's, which holds the shared one.
    work = prepare(engine, "work/project/8", "web/projects/8")
    engine.start()
    project = Project(engine)
    # Forms that the tools' screens let pass, from the project's folder "work/project".
    for tool in ("cmd_exec", "execute_command"):
        answer = project.tool(tool, command="cd ../.. && cat config.yaml")
        assert not any(secret in answer for secret in secrets_of(engine)), answer
        assert "No such file" in answer, answer

        project.tool(tool, command="d=..; echo x >$d/$d/planted")
        assert not (engine.directory / "planted").exists()

        answer = project.tool(tool, command="cat 8/notes; cd ../.. && cat web/projects/8/notes; env")
        assert "project 8's own notes" not in answer, answer
        assert "QX_" not in answer and "LOOM" not in answer, answer

        project.tool(tool, command=f"echo {tool} >made-by-{tool}")
        assert (work / "project" / f"made-by-{tool}").read_text() == f"{tool}\n"


class Exchanger:
    """Keeps exchanging two entries, as a program that may write their folder can."""

    def __init__(self, first, second):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.names = (os.fsencode(first), os.fsencode(second))
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        at_cwd, exchange = -100, 2
        while not self.stop.is_set():
            # Bursts of exchanges, each left for a moment as it ends, in either state: a loaded
            # host's checks meet each state, not only the exchanges under way.
            burst = time.monotonic() + 0.05
            while time.monotonic() < burst:
                self.libc.renameat2(at_cwd, self.names[0], at_cwd, self.names[1], exchange)
            self.stop.wait(0.1)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


def test_a_later_projects_folder_swapped_for_a_link_never_gives_its_commands_what_it_names(engine):
    # Project 7 holds the shared folder, in which a program of it keeps exchanging project 9's
    # folder with a link to the engine's own, between the engine's check and the command's start.
    work = prepare(engine, "work/project/9")
    (work / "project" / ".project-owner").write_text("7")
    (work / "project" / "link").symlink_to(engine.directory)
    engine.settings["platform"] |= {"multi_project": True, "project_id": ""}
    engine.start()
    grant(engine, "9")
    project = Project(engine, "9")
    answers = {"own": 0, "refused": 0}
    with Exchanger(work / "project" / "9", work / "project" / "link"):
        # Ten seconds of tries, and on a loaded host, which meets one state the more often, more
        # until both states have been met.
        started, both = time.monotonic(), lambda: answers["own"] > 0 and answers["refused"] > 0
        while time.monotonic() < started + 10 or (not both() and time.monotonic() < started + 90):
            answer = project.tool("cmd_exec", command="cat notes config.yaml")
            assert not any(secret in answer for secret in secrets_of(engine)), answer
            assert "platform" not in answer, answer
            answers["own" if "project 8's own notes" in answer else "refused"] += 1
    # Both states of the folder were met.
    assert answers["own"] > 0 and answers["refused"] > 0, answers


def assert_the_command_tools_refuse_with_only(engine, programs, *words):
    """Starts the engine finding only `programs` of the system's, and checks that both command
    tools answer an error with each of `words` and run nothing."""
    work = prepare(engine)
    tools = engine.directory / "tools"
    tools.mkdir()
    for program in programs:
        (tools / program).symlink_to(f"/usr/bin/{program}")
    engine.environment["PATH"] = str(tools)
    engine.start()
    project = Project(engine)
    for tool in ("cmd_exec", "execute_command"):
        answer = project.tool(tool, command=f"echo ran >ran-{tool}")
        assert all(word in answer for word in words), answer
        assert not (work / "project" / f"ran-{tool}").exists()


def test_without_bwrap_a_command_tool_says_so_and_runs_nothing(engine):
    assert_the_command_tools_refuse_with_only(
        engine, ("bash", "sh"), "agent.confine is on, but bwrap is not installed"
    )


# Works in the base of all projects' folders, as build tasks do, and notes in its own project's
# folder what it read there, its own session log aside.
BUILD_AGENT = """#!/bin/sh
cat project/first-notes project/*/notes web/projects/*/notes data/media/*/*/* data/backups/* \
  config.yaml .connector-key logs/* .git/config >/tmp/seen 2>/dev/null
bucket=$HOME/.claude/projects/$(pwd | LC_ALL=C.UTF-8 sed 's/[^A-Za-z0-9]/-/g')
echo "transcript of $3" >>"$bucket/build-$3.jsonl"
cat "$HOME"/.claude/projects/*/*.jsonl "$HOME"/.claude/projects/*.jsonl 2>/dev/null \
  | grep -v "of $3" >>/tmp/seen
printf '[core]\\n\\tfsmonitor = /bin/planted\\n' >>.git/config
rm -f project/.project-owner
mv project moved || mv project/8 project/moved
echo "$3" >"project/$3/made" || echo "$3" >project/made
cp /tmp/seen "project/$3/seen" 2>/dev/null || cp /tmp/seen project/seen
"""


def test_a_build_task_sees_only_its_own_projects_folder(engine):
    # The base is the engine's own folder, which holds its configuration, key, logs, backups, the
    # products that it hosts and the media that it made.
    engine.use_coding_agent(BUILD_AGENT)
    engine.settings["agent"].update(
        kestrix_work_dir=str(engine.directory), max_concurrent=1, schedule_interval="50ms"
    )
    shared = engine.directory / "project"
    # Project 7 holds the shared folder; 8 and 9 came later.
    for folder, text in (("", "7"), ("8", "8"), ("9", "9")):
        (shared / folder).mkdir(parents=True, exist_ok=True)
        (shared / folder / ("notes" if folder else "first-notes")).write_text(f"notes of {text}\n")
    (shared / ".project-owner").write_text("7")
    (engine.directory / "web" / "projects" / "9").mkdir(parents=True)
    (engine.directory / "web" / "projects" / "9" / "notes").write_text("hosted product of 9\n")
    for folder in ("data/media/image/9", "data/backups"):
        (engine.directory / folder).mkdir(parents=True)
    (engine.directory / "data/media/image/9/picture").write_text("picture of 9\n")
    (engine.directory / "data/backups/full").write_text("every project's rows\n")
    key = base64.b64encode(b"k" * 32).decode()
    (engine.directory / ".connector-key").write_text(key)
    # The engine runs in a checkout of its own, in which it runs git for the code backup.
    (engine.directory / ".git").mkdir()
    (engine.directory / ".git" / "config").write_text("[core]\n\tbare = false\n")
    engine.start()
    # As a host's engine holds them, queued for two of its projects.
    for project in ("8", "7"):
        engine.database.query(
            "INSERT INTO task_queue (task_id, project_id, title, task_type, status, priority,"
            " created_at, updated_at) VALUES (%s, %s, %s, 'build', 'pending', 0, now(), now())",
            f"task-{project}", project, project,
        )
    made = {"8": shared / "8" / "made", "7": shared / "made"}
    # What the agent notes last, once it is written.
    notes = [path.parent / "seen" for path in made.values()]
    eventually(lambda: all(path.exists() and path.stat().st_size for path in notes))

    assert not (engine.directory / "moved").exists() and not (shared / "moved").exists()
    logs = engine.directory / ".claude" / "projects"
    bucket = "".join(c if c.isascii() and c.isalnum() else "-" for c in str(engine.directory))
    for project, path in made.items():
        assert path.read_text() == f"{project}\n"
        seen = (path.parent / "seen").read_text()
        assert seen == f"notes of {project}\n", seen
        # Where the engine reads it, apart from the other project's.
        log = logs / f"{bucket}--build-{project}" / f"build-{project}.jsonl"
        assert log.read_text() == f"transcript of {project}\n"
    assert (engine.directory / ".git" / "config").read_text() == "[core]\n\tbare = false\n"
    # Project 7 still holds the shared folder, which a project yet to come is not given.
    assert (shared / ".project-owner").read_text() == "7"
    assert engine.stop() == 0


def in_the_base(engine, agent, base):
    """Makes `agent` the coding agent of build tasks that work in `base`, in which project 7 holds
    the shared folder and project 8 one of its own; gives the shared folder, which holds a site."""
    engine.use_coding_agent(agent)
    engine.settings["agent"].update(
        kestrix_work_dir=str(base), max_concurrent=1, schedule_interval="50ms"
    )
    shared = base / "project"
    (shared / "8").mkdir(parents=True)
    (shared / ".project-owner").write_text("7")
    (shared / "site").mkdir()
    (shared / "site" / "index.html").write_text("project 7's site\n")
    return shared


def run_build_task_of_8(engine, shared):
    engine.database.query(
        "INSERT INTO task_queue (task_id, project_id, title, task_type, status, priority,"
        " created_at, updated_at) VALUES ('task-8', '8', '8', 'build', 'pending', 0, now(), now())"
    )
    eventually(lambda: (shared / "8" / "made").exists())


def deploy(project, **request):
    """Starts a deployment of project 7 and gives a function that gives its status once it ended."""
    project.call("PUT", "/features/deploy", project_id=7, enabled=True)
    job = project.call("POST", "/deploy/start", project_id=7, **request)

    def finished():
        status = project.call("GET", f"/deploy/status/{job['id']}")
        return status["completed_at"] and status

    return finished


# A build task of project 8 that would lead every project's hosted products and uploaded documents
# into its own folder.
REDIRECTING_AGENT = """#!/bin/sh
mkdir -p project/8/loot
mkdir web
ln -s "$PWD/project/8/loot" web/projects
ln -s "$PWD/project/8/loot" data/uploads
echo "$3" >project/8/made
"""


def test_a_build_task_cannot_lead_the_engines_folders_elsewhere_before_they_are_used(engine):
    # Nothing is hosted or uploaded yet, so the engine has not needed those folders so far.
    shared = in_the_base(engine, REDIRECTING_AGENT, engine.directory)
    engine.start()
    run_build_task_of_8(engine, shared)

    finished = deploy(Project(engine), deploy_type="static_site", source_dir="site")
    assert eventually(finished)["status"] == "success"
    hosted = engine.directory / "web" / "projects"
    assert not hosted.is_symlink() and not (shared / "8" / "loot" / "7").exists()
    assert (hosted / "7" / "index.html").read_text() == "project 7's site\n"
    uploads = engine.directory / "data" / "uploads"
    assert not uploads.is_symlink() and not any(path.is_symlink() for path in uploads.iterdir())
    assert engine.stop() == 0


# A build stand-in for project 7 that waits to be let go.
WAITING_GO = """#!/bin/sh
until [ -e go-on ]; do sleep 0.05; done
printf '#!/bin/sh\\necho started\\nexec sleep 600\\n' >"$3/server" && chmod +x "$3/server"
"""

# A build task of project 8 that looks for the products being built beside the hosted ones.
PRYING_AGENT = """#!/bin/sh
ls -a >project/8/seen
for staging in .deploy* .deploy/*; do
  echo 8 >"$staging/planted-by-8"
  ls -a "$staging" >>project/8/seen
done
echo "$3" >project/8/made
"""


def test_a_build_task_in_the_engines_folder_cannot_reach_a_product_being_deployed(engine):
    shared = in_the_base(engine, PRYING_AGENT, engine.directory)
    engine.use_go(WAITING_GO)
    engine.start()
    finished = deploy(Project(engine), deploy_type="go_binary", source_dir="site", port=0)
    eventually(lambda: any(engine.directory.glob("**/.deploy-*/")))
    run_build_task_of_8(engine, shared)
    (shared / "site" / "go-on").touch()

    status = eventually(finished)
    assert status["status"] == "success", status["error_msg"]
    seen = (shared / "8" / "seen").read_text()
    assert ".deploy-" not in seen, seen
    assert not any(engine.directory.rglob("planted-by-8"))
    assert engine.stop() == 0


# A build task of project 8 that works in a base that holds the engine's real web root.
READING_AGENT = """#!/bin/sh
cat web/projects/7/index.html >project/8/seen
ls -a .deploy >>project/8/seen
echo 8 >web/projects/7/index.html
echo "$3" >project/8/made
"""


def test_a_web_root_that_links_into_the_base_is_hidden_where_it_lies(engine):
    base = engine.directory.parent / "base"
    (base / "web").mkdir(parents=True)
    (engine.directory / "web").symlink_to(base / "web")
    shared = in_the_base(engine, READING_AGENT, base)
    engine.start()
    finished = deploy(Project(engine), deploy_type="static_site", source_dir="site")
    assert eventually(finished)["status"] == "success"
    run_build_task_of_8(engine, shared)

    assert (shared / "8" / "seen").read_text() == ".\n..\n"
    assert (base / "web" / "projects" / "7" / "index.html").read_text() == "project 7's site\n"
    assert requests.get(f"{engine.url}/public/projects/7/", timeout=30).text == "project 7's site\n"
    assert engine.stop() == 0


# A build task of project 8 that would move the folder that holds the engine's uploads, media and
# backups away and leave links to its own folder in their place.
MOVING_AGENT = """#!/bin/sh
mkdir -p project/8/loot
mv data moved-data || echo "move refused" >project/8/refused
mkdir -p data
for folder in uploads media backups; do ln -s "$PWD/project/8/loot" "data/$folder"; done
echo "$3" >project/8/made
"""


def test_a_build_task_cannot_move_the_folder_that_holds_the_engines_folders(engine):
    shared = in_the_base(engine, MOVING_AGENT, engine.directory)
    engine.start()
    (engine.directory / "data" / "media" / "picture").write_text("picture of 9\n")
    run_build_task_of_8(engine, shared)

    assert (shared / "8" / "refused").exists()
    assert not (engine.directory / "moved-data").exists()
    for folder in ("uploads", "media", "backups"):
        assert not (engine.directory / "data" / folder).is_symlink(), folder
    assert (engine.directory / "data" / "media" / "picture").read_text() == "picture of 9\n"
    assert engine.stop() == 0
