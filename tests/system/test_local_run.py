"""What `scripts/run` does once it has built the programs."""

import contextlib
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import tempfile

import psycopg2
import psycopg2.errors
import pytest
import requests
import yaml

from programs import BIN, eventually, free_port, listed_by_others
from signing import Signed

import main

CLONE = pathlib.Path(__file__).parents[2]
MAIN = CLONE / "scripts" / "local" / "main.py"


@pytest.fixture
def data():
    with tempfile.TemporaryDirectory() as directory:
        pathlib.Path(directory).chmod(0o711)  # The database may run under another account.
        yield pathlib.Path(directory) / "data"


@contextlib.contextmanager
def running(*arguments):
    """Gives what it prints once everything runs."""
    command = [sys.executable, "-B", MAIN, "--bin", BIN, *map(str, arguments)]
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as process:
        try:
            welcome = ""
            while "Ctrl-C" not in welcome:
                assert (line := process.stdout.readline()), welcome
                welcome += line
            assert welcome.count("STAND-IN") == 2
            yield welcome
        finally:
            process.send_signal(signal.SIGTERM)
    assert process.returncode == 0


def refusal(*arguments, cwd=None):
    """What a run that must not start says: one line, and nothing else."""
    done = subprocess.run([sys.executable, "-B", MAIN, "--bin", BIN, *map(str, arguments)],
                          capture_output=True, text=True, timeout=120, cwd=cwd)
    assert done.returncode == 1, done.stderr
    assert done.stderr.startswith("scripts/run: ") and done.stderr.count("\n") == 1, done.stderr
    return done.stderr


def listeners(port):
    """The addresses at which this host listens on the TCP `port`, as /proc/net tells them."""
    found = set()
    for table, size in (("tcp", 4), ("tcp6", 16)):
        for line in pathlib.Path(f"/proc/net/{table}").read_text().splitlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, listened = local.split(":")
            if state == "0A" and int(listened, 16) == port:
                raw = bytes.fromhex(address)
                # Each 32-bit word is in the host's order.
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, size, 4))
                found.add(socket.inet_ntop(socket.AF_INET if size == 4 else socket.AF_INET6, words))
    return found


def shell(welcome):
    """The printed shell lines that define `call`, and those that use it."""
    return re.search(r"(?s)(  API=.*?)(  call /.*?)\n\n", welcome).groups()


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
    with running(*arguments) as welcome:
        assert "both listen on 127.0.0.1 only" in welcome
        for port in arguments[3], arguments[5]:
            assert listeners(port) == {"127.0.0.1"}

        # A second run on the same data, named from where the user stands, stops at once and
        # leaves the first one's files and servers alone.
        state = (data / "state.json").read_bytes()
        said = refusal("--data", data.name, "--platform-port", free_port(),
                       "--engine-port", free_port(), cwd=data.parent)
        [pid] = re.fullmatch(rf"scripts/run: another run already uses {data} \(pid (\d+)\); "
                             r"stop it, or give --data another folder\n", said).groups()
        assert pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[2] == bytes(MAIN)
        assert (data / "state.json").read_bytes() == state

        preamble, calls = shell(welcome)
        assert [answer["code"] for answer in answers(preamble + calls)] == [0] * 4
        debited = "until call /ledger/balance | grep -v '\"balance\":100,' | grep balance; do sleep 1; done"
        assert answers(preamble + debited)[0]["data"]["balance"] < 100
        engine_cannot_reach_beyond_its_database(data)
    assert not (data / "postgres" / "postmaster.pid").exists()
    assert listed_by_others(data) == []

    # What a user adds to a configuration file stays, and so does the file while none of the
    # values that the script sets has changed.
    # A key that neither program knows is named at start, and the rest of the file still counts.
    config = data / "engine" / "config.yaml"
    first = yaml.safe_load(config.read_text())
    config.write_text(config.read_text() + "# mine\nedge:\n  max_devices: 5\n  max_devise: 5\n")
    platform_config = data / "platform" / "config.yaml"
    platform_config.write_text(platform_config.read_text() + "jwt_secret: x\n")
    with running(*arguments) as welcome:
        [tasks] = answers(shell(welcome)[0] + "call /projects/1/autoops/tasks")
        assert "写登录页" in json.dumps(tasks, ensure_ascii=False)
        assert (f"corvane: {config}: edge.max_devise: no such key; did you mean edge.max_devices?\n"
                in welcome)
        assert f"platform: {platform_config}: jwt_secret: no such key\n" in welcome
    assert config.read_text().endswith("# mine\nedge:\n  max_devices: 5\n  max_devise: 5\n")
    assert yaml.safe_load(config.read_text()) == first | {"edge": {"max_devices": 5,
                                                                   "max_devise": 5}}

    # The platform follows the engine to a port of its own, and the file keeps its comments.
    with running("--data", data, "--platform-port", arguments[3], "--engine-port", free_port()) as welcome:
        [tasks] = answers(shell(welcome)[0] + "call /projects/1/autoops/tasks")
        assert "写登录页" in json.dumps(tasks, ensure_ascii=False)
    assert config.read_text().endswith("# mine\nedge:\n  max_devices: 5\n  max_devise: 5\n")

    # A server that stops at start shows what it said above the line that tells so.
    settings = yaml.safe_load(config.read_text())
    settings["agent"]["max_files"] = "many"
    config.write_text(yaml.safe_dump(settings))
    done = subprocess.run([sys.executable, "-B", MAIN, "--bin", BIN, *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 1
    *shown, said = done.stderr.splitlines()
    assert said == (f"scripts/run: corvane stopped before it answered (exit status 1); the last "
                    f"lines of {config.parent}/console.log are above")
    assert "  load config failed: unmarshal config failed: agent.max_files: " in shown[-1]


def children(pid):
    """The pids of the processes that `pid` started, and theirs."""
    found = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        for child in (task / "children").read_text().split():
            found += [int(child), *children(int(child))]
    return found


def program_pid(run, name):
    """The pid of the program `name` that the run started."""
    [pid] = [child for child in children(run.pid)
             if pathlib.Path(f"/proc/{child}/exe").resolve() == BIN / name]
    return pid


@pytest.mark.parametrize("victim", ["corvane", "platform", "PostgreSQL"])
def test_share_links_reach_the_engine_at_ports_of_its_own_and_a_server_that_stops_ends_it(data, victim):
    platform_port, engine_port = free_port(), free_port()
    command = [sys.executable, "-B", MAIN, "--bin", BIN, "--data", data,
               "--platform-port", str(platform_port), "--engine-port", str(engine_port)]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as run:
        try:
            welcome = ""
            while "Ctrl-C" not in welcome:
                assert (line := run.stdout.readline()), welcome
                welcome += line
            if victim == "corvane":
                engine = yaml.safe_load((data / "engine" / "config.yaml").read_text())["platform"]
                own = Signed(engine["hmac_secret"], engine["project_id"])
                share = requests.post(f"http://127.0.0.1:{engine_port}/api/v1/shares", auth=own,
                                      json={"name": "客服"}, timeout=30).json()
                assert share["code"] == 0, share
                token = share["data"]["token"]
                public = f"http://127.0.0.1:{platform_port}/api/v1/public"
                meta = requests.get(f"{public}/shares/{token}/meta", timeout=30).json()
                assert (meta["code"], meta["data"]["name"]) == (0, "客服"), meta
                chat = requests.post(f"{public}/chat/stream", headers={"X-Share-Token": token},
                                     json={"question": "价格"}, timeout=60)
                assert chat.status_code == 200, chat.text
                assert chat.headers["Content-Type"].startswith("text/event-stream"), chat.text
                assert "data:" in chat.text and "1502" not in chat.text, chat.text

            if victim == "PostgreSQL":
                pid = int((data / "postgres" / "postmaster.pid").read_text().split()[0])
                log = data / "postgres" / "server.log"
            else:
                pid = program_pid(run, victim)
                log = data / ("engine" if victim == "corvane" else "platform") / "console.log"
            os.kill(pid, signal.SIGKILL)
            _, said = run.communicate(timeout=20)
        finally:
            if run.poll() is None:
                run.send_signal(signal.SIGTERM)
    assert run.returncode == 1
    *shown, last = said.splitlines()
    how = "its server process is gone" if victim == "PostgreSQL" else "killed by signal 9"
    assert last == (f"scripts/run: {victim} stopped ({how}); the last lines of {log} are above")
    assert shown and all(line.startswith("  ") for line in shown), said
    # The rest stopped with it; a database that was killed leaves its pid file for the next start.
    assert not listeners(platform_port) and not listeners(engine_port)
    if victim != "PostgreSQL":
        assert not (data / "postgres" / "postmaster.pid").exists()


def test_a_port_that_does_not_answer_and_a_database_that_does_not_start_stop_it_in_a_line(data):
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()  # and never answers
        port = silent.getsockname()[1]
        # Told before anything is made: the data folder, its database, a project that names a port.
        for option, ports in (("--engine-port", (free_port(), port)),
                              ("--platform-port", (port, free_port()))):
            said = refusal("--data", data, "--platform-port", ports[0], "--engine-port", ports[1])
            assert said == (f"scripts/run: another program already listens at, and does not answer "
                            f"on, http://127.0.0.1:{port}; stop it, or give {option} another port\n")
            assert not data.exists()
        data.mkdir(mode=0o711)
        said = refusal("--data", data, "--platform-port", free_port(), "--engine-port", port)
        assert "--engine-port another port" in said
        assert [path.name for path in data.iterdir()] == ["run.lock"]
    with main.Cluster(data / "postgres", "secret", free_port()):
        pass

    with open(data / "postgres" / "postgresql.conf", "a") as settings:
        settings.write("no_such_setting = 1\n")
    said = refusal("--data", data, "--platform-port", free_port(), "--engine-port", free_port())
    assert said == f"scripts/run: the database did not start: see {data}/postgres/server.log\n"
    assert "no_such_setting" in (data / "postgres" / "server.log").read_text()


def test_a_data_folder_that_cannot_be_made_or_locked_stops_it_in_a_line(tmp_path):
    tmp_path.chmod(0o711)
    (tmp_path / "a-file").write_text("mine")
    (tmp_path / "linked").mkdir()
    (tmp_path / "linked" / "run.lock").symlink_to(tmp_path / "elsewhere")
    for given, said in (
        (tmp_path / "a-file", f"the data folder {tmp_path}/a-file is a file, not a folder; give "
                              f"--data a folder"),
        (tmp_path / "a-file" / "data", f"cannot make the data folder {tmp_path}/a-file/data: "
                                       f"{tmp_path}/a-file is a file, not a folder; give --data a "
                                       f"folder elsewhere"),
        (tmp_path / "none" / "data",
         f"cannot make the data folder {tmp_path}/none/data: No such file or directory"),
        (tmp_path / "linked",
         f"cannot take {tmp_path}/linked/run.lock: Too many levels of symbolic links"),
    ):
        assert refusal("--data", given) == f"scripts/run: {said}\n"
    assert (tmp_path / "a-file").read_text() == "mine"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["a-file", "linked"]
    assert [path.name for path in (tmp_path / "linked").iterdir()] == ["run.lock"]


def test_arguments_that_cannot_work_stop_it_in_a_line_before_anything_is_set_up_or_written(tmp_path):
    # Each tool that setting up or building would run leaves a mark.
    for tool in ("apt-get", "dpkg-query", "pg_config", "npm", "cmake", "ninja", "sudo"):
        (tmp_path / tool).write_text(f"#!/bin/sh\ntouch {tmp_path}/ran-{tool}\nexit 1\n")
        (tmp_path / tool).chmod(0o755)
    environment = os.environ | {"PATH": f"{tmp_path}:{os.environ['PATH']}"}
    (tmp_path / "a-file").write_text("mine")
    clone = CLONE.resolve()
    sources = (f"lies in the clone's sources; give --data a folder outside {clone}, or leave it out "
               f"for {clone}/data")

    def status():
        return subprocess.check_output(["git", "-C", clone, "status", "--porcelain", "--ignored"])

    before = status()
    for arguments, said in (
        (["--platform-port", "70000"],
         "argument --platform-port: 70000 is no port: give one from 1 to 65535"),
        (["--platform-port", "0", "--engine-port", "0"],
         "argument --platform-port: 0 is no port: give one from 1 to 65535"),
        (["--engine-port", "http"], "argument --engine-port: 'http' is not a port number"),
        (["--data", ""], "argument --data: no folder given"),
        (["--no-such"], "unrecognized arguments: --no-such"),
        # Only a whole option counts: a run started on the default ports with data elsewhere
        # would be worse than none.
        (["--dat", tmp_path / "x"], f"unrecognized arguments: --dat {tmp_path}/x"),
    ):
        done = subprocess.run([CLONE / "scripts" / "run", *arguments], capture_output=True,
                              text=True, env=environment, cwd=clone, timeout=10)
        assert (done.returncode, done.stdout) == (1, ""), done.stderr
        assert done.stderr == f"scripts/run: {said}; see scripts/run --help\n"
    for arguments, said in (
        (["--platform-port", "8090"], "the platform and the engine cannot share port 8090; give "
                                      "--platform-port and --engine-port two ports"),
        (["--data", "."], f"the data folder {clone} {sources}"),
        (["--data", "platform/data"], f"the data folder {clone}/platform/data {sources}"),
        (["--data", tmp_path / "a-file"],
         f"the data folder {tmp_path}/a-file is a file, not a folder; give --data a folder"),
        (["--data", tmp_path / "a-file" / "data"],
         f"cannot make the data folder {tmp_path}/a-file/data: {tmp_path}/a-file is a file, not a "
         f"folder; give --data a folder elsewhere"),
    ):
        done = subprocess.run([CLONE / "scripts" / "run", *arguments], capture_output=True,
                              text=True, env=environment, cwd=clone, timeout=10)
        assert (done.returncode, done.stdout, done.stderr) == (1, "", f"scripts/run: {said}\n")
    assert not list(tmp_path.glob("ran-*"))
    assert status() == before


@pytest.mark.parametrize("script", ["run", "test"])
def test_help_tells_the_usage_without_installing_or_building(tmp_path, script):
    # Each tool that setting up or building would run leaves a mark.
    for tool in ("apt-get", "dpkg-query", "pg_config", "npm", "cmake", "ninja", "sudo"):
        (tmp_path / tool).write_text(f"#!/bin/sh\ntouch {tmp_path}/ran-{tool}\nexit 1\n")
        (tmp_path / tool).chmod(0o755)
    environment = os.environ | {"PATH": f"{tmp_path}:{os.environ['PATH']}"}
    for flag in ("--help", "-h"):
        done = subprocess.run([CLONE / "scripts" / script, flag], capture_output=True, text=True,
                              env=environment, timeout=30)
        assert done.returncode == 0 and done.stderr == "", done.stderr
        assert done.stdout.startswith(f"usage: scripts/{script} ")
        assert "--bin" not in done.stdout and "--run" not in done.stdout
    assert not list(tmp_path.glob("ran-*"))


def test_a_folder_on_the_way_that_others_cannot_pass_stops_it_with_the_fix():
    with tempfile.TemporaryDirectory() as directory:
        closed = pathlib.Path(directory) / "closed"
        pathlib.Path(directory).chmod(0o711)
        closed.mkdir(mode=0o700)
        done = subprocess.run([sys.executable, "-B", MAIN, "--bin", BIN, "--data", closed / "data"],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 1, done.stderr
        assert (f'the folder "{closed}" on the way, of owner 0:0 and mode 0700, does not let others '
                f'pass. Let them pass it (chmod o+x "{closed}")') in done.stderr
        assert not (closed / "data").exists()
        assert closed.stat().st_mode & 0o777 == 0o700


def test_a_configuration_file_keeps_all_but_the_keys_that_are_set(tmp_path):
    config = tmp_path / "config.yaml"
    config.write_text("server:\n  port: 1  # mine\n  read_timeout: 5s\nllm:\n  glm: {api_key: k}\n")
    config.chmod(0o644)
    changes = {"server": {"port": 2}, "llm": {"deepseek": {"base_url": None}}, "jwt": {"secret": "s"}}
    main.configure(config, changes)
    assert yaml.safe_load(config.read_text()) == {
        "server": {"port": 2, "read_timeout": "5s"}, "llm": {"glm": {"api_key": "k"}},
        "jwt": {"secret": "s"},
    }
    assert "  port: 2  # mine\n" in config.read_text()
    assert config.stat().st_mode & 0o777 == 0o600
    assert [path.name for path in tmp_path.iterdir()] == ["config.yaml"]

    for text in ("server: [port: 1", "- a list\n"):
        config.write_text(text)
        with pytest.raises(SystemExit, match="left as it is"):
            main.configure(config, changes)
        assert config.read_text() == text


def test_an_edge_node_pairs_as_the_docs_say_and_uploads_a_file(data, node):
    data.mkdir(mode=0o700)
    with running("--data", data, "--platform-port", free_port(), "--engine-port", free_port()) as welcome:
        url, code = re.search(r'base_url = "(.*?)" and the activation code (\w+)\.', welcome).groups()
        node.pair(url, code)
        node.start()
        (node.docs / "周报.md").write_text("# 周报\n本周完成了对账。")

        login = yaml.safe_load((data / "engine" / "config.yaml").read_text())["database"]
        connect = dict(host=login["host"], port=login["port"], user=login["user"],
                       password=login["password"], dbname=login["name"])

        def documents():
            with contextlib.closing(psycopg2.connect(**connect)) as database, database:
                with database.cursor() as cursor:
                    cursor.execute("SELECT file_name, clean_text FROM edge_documents")
                    return cursor.fetchall()

        [(name, text)] = eventually(documents)
        assert name == "周报.md" and "本周完成了对账。" in text
        assert node.stop() == 0

    # A project's user passes the folders on the way to its own, and reads none of the secrets.
    modes = {
        data: 0o711,
        data / "engine": 0o711,
        data / "engine" / "logs": 0o700,
        data / "engine" / "data": 0o700,
        data / "platform": 0o700,
        data / "state.json": 0o600,
        data / "engine" / "config.yaml": 0o600,
        data / "engine" / "console.log": 0o600,
        data / "platform" / "config.yaml": 0o600,
        data / "platform" / "console.log": 0o600,
    }
    assert {path: path.stat().st_mode & 0o777 for path in modes} == modes
    assert listed_by_others(data) == []
    for folder in ("configs", "data", "logs"):
        assert listed_by_others(node.directory / folder) == [], folder


STAND_IN = {"api_key": "stand-in", "base_url": "http://127.0.0.1:4000"}


@pytest.mark.parametrize("variable, llm, changes", [
    (None, {}, None),
    (None, {"deepseek": STAND_IN}, None),
    (None, {"deepseek": STAND_IN, "glm": {"api_key": "k"}}, {"deepseek": dict.fromkeys(STAND_IN)}),
    (None, {"deepseek": {"api_key": "k", "base_url": STAND_IN["base_url"]}},
     {"deepseek": {"base_url": None}}),
    (None, {"deepseek": {"api_key": "k", "base_url": "http://127.0.0.1:5000"}}, {}),
    ("QX_LLM_DEEPSEEK_API_KEY", {}, {"deepseek": {"api_key": ""}}),
    ("QX_LLM_DEEPSEEK_API_KEY", {"deepseek": STAND_IN}, {"deepseek": {"api_key": "", "base_url": None}}),
    ("QX_LLM_GLM_API_KEY", {"deepseek": STAND_IN, "glm": {"api_key": "k"}},
     {"deepseek": dict.fromkeys(STAND_IN)}),
])
def test_a_model_key_that_is_given_replaces_the_stand_in(monkeypatch, variable, llm, changes):
    for name in ("QX_LLM_DEEPSEEK_API_KEY", "QX_LLM_GLM_API_KEY"):
        monkeypatch.delenv(name, raising=False)
    if variable:
        monkeypatch.setenv(variable, "from-the-environment")
    assert main.models({"llm": llm}, {"model_port": 4000}) == changes
