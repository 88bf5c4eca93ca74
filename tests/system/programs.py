"""Runs the built programs as an operator would: a configuration file, a database and a port."""

import json
import os
import pathlib
import resource
import shlex
import signal
import subprocess
import time
import uuid

import psycopg2
import requests
import yaml

from postgres import free_port

BIN = pathlib.Path(os.environ["LOOM_BIN"])
PG_HOST = os.environ["LOOM_TEST_PG_HOST"]
PG_PORT = int(os.environ["LOOM_TEST_PG_PORT"])
PG_CLUSTER = pathlib.Path(os.environ["LOOM_TEST_PG_CLUSTER"])
# The first host user of this run's engines' projects: one of another run beside it would share
# their processes' bounds and files.
PROJECT_UID_BASE = int(os.environ.get("LOOM_PROJECT_UID_BASE", 2_000_000_000))


# Lists each folder named on its standard input that it can, and prints its name.
LISTER = r"""
import os, sys
for line in sys.stdin:
    try:
        os.listdir(line.rstrip("\n"))
        print(line, end="")
    except OSError:
        pass
"""


def listed_by_others(top):
    """The folders at and below `top` that another account of the host, neither root nor a
    project's user, lists when it knows their names."""
    folders = [str(path) for path in (top, *top.rglob("*")) if path.is_dir() and not path.is_symlink()]
    listed = subprocess.run(
        ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "/usr/bin/python3",
         "-c", LISTER], input="".join(f"{folder}\n" for folder in folders), capture_output=True,
        text=True, timeout=60, check=True)
    return listed.stdout.splitlines()


def eventually(probe, limit=60):
    """Polls until `probe` gives something true, and returns that."""
    deadline = time.monotonic() + limit
    while not (found := probe()):
        assert time.monotonic() < deadline, "the condition never came to hold"
        time.sleep(0.05)
    return found


def new_mark():
    """A word to put among a process's arguments, by which `marked_processes` finds it. A confined
    process has a number of its own inside its namespace, which is not the host's."""
    return f"mark-{uuid.uuid4().hex}"


def sleeping_as(mark, seconds):
    """A shell command that sleeps with `mark` as its process's name."""
    return f"exec bash -c 'exec -a \"$0\" sleep {seconds}' {mark}"


def marked_processes(mark):
    """The live processes of this host with `mark` among their arguments."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if mark.encode() in arguments and state != "Z":
            found.append(int(entry.name))
    return found


def merged(base, changes):
    """`base` with `changes` laid over it, section by section."""
    result = dict(base)
    for key, value in changes.items():
        result[key] = merged(base.get(key, {}), value) if isinstance(value, dict) else value
    return result


def restart_postgres(mode):
    """Stops the test cluster, "fast" or as a crash ("immediate"), and starts it again."""
    _pg_ctl("restart", "-m", mode)


def stop_postgres(mode="fast"):
    """Stops the test cluster until `start_postgres`."""
    _pg_ctl("stop", "-m", mode)


def start_postgres():
    # With the settings of its last start, as a restart takes them.
    options = shlex.split((PG_CLUSTER / "data" / "postmaster.opts").read_text())[1:]
    _pg_ctl("start", "-o", shlex.join(options))


def _pg_ctl(action, *options):
    pg_ctl = pathlib.Path(os.environ["LOOM_TEST_PG_BIN"]) / "pg_ctl"
    log = [] if action == "stop" else ["-l", PG_CLUSTER / "log"]
    subprocess.run(
        [pg_ctl, action, "-w", *options, "-D", PG_CLUSTER / "data", *log],
        user="postgres" if os.geteuid() == 0 else None,  # It refuses to run as root.
        cwd="/",
        stdout=subprocess.DEVNULL,
        check=True,
    )


class Database:
    """An empty database of its own in the test cluster, owned by a login role of the same name
    that is no superuser, as `scripts/run` and the deploy script give a program. The superuser adds
    the extension that the programs need."""

    def __init__(self):
        self.name = f"system_{uuid.uuid4().hex}"
        self.query(f"CREATE ROLE {self.name} LOGIN NOSUPERUSER", database="postgres")
        self.query(f"CREATE DATABASE {self.name} OWNER {self.name}", database="postgres")
        self.query(f"REVOKE ALL ON DATABASE {self.name} FROM PUBLIC", database="postgres")
        self.query("CREATE EXTENSION vector")

    def settings(self):
        return {"host": PG_HOST, "port": PG_PORT, "user": self.name, "name": self.name}

    def query(self, sql, *values, database=None):
        connection = psycopg2.connect(
            host=PG_HOST, port=PG_PORT, user="postgres", dbname=database or self.name
        )
        try:
            connection.autocommit = True
            cursor = connection.cursor()
            cursor.execute(sql, values or None)
            return cursor.fetchall() if cursor.description else None
        finally:
            connection.close()

    def cut_connections(self):
        """What a program sees of a restart of the cluster."""
        others = "FROM pg_stat_activity WHERE datname = %s AND pid <> pg_backend_pid()"
        self.query(f"SELECT pg_terminate_backend(pid) {others}", self.name)

    def drop(self):
        self.query(f"DROP DATABASE {self.name} WITH (FORCE)", database="postgres")
        self.query(f"DROP ROLE {self.name}", database="postgres")


class Server:
    """`corvane` or `platform`, working in a directory of its own."""

    def __init__(self, program, directory, settings):
        self.program, self.directory = program, directory
        self.database = Database()
        self.settings = merged(
            {"server": {"port": free_port()}, "database": self.database.settings()}, settings
        )
        self.environment = {"HOME": str(directory)}
        # The soft and hard descriptor limits to start it with, where not this process's own.
        self.descriptors = None
        self.process = None
        directory.mkdir()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.settings['server']['port']}"

    def launch(self, *arguments):
        settings = self.settings
        if self.program == "corvane":
            # Engines of tests run side by side, each with this run's range of project users,
            # which each claims in a folder of its own unless a test names one.
            claims = {"project_user_claims": str(self.directory / "project-users"),
                      "project_uid_base": PROJECT_UID_BASE}
            settings = merged({"agent": claims}, settings)
        (self.directory / "config.yaml").write_text(yaml.safe_dump(settings))
        with open(self.directory / "console.log", "a") as console:
            self.process = subprocess.Popen(
                [BIN / self.program, "-config", "config.yaml", *arguments],
                cwd=self.directory,
                env=os.environ | self.environment,
                stdin=subprocess.DEVNULL,
                stdout=console,
                stderr=console,
                preexec_fn=self._limit_descriptors if self.descriptors else None,
            )

    def run(self, *arguments):
        """Runs the program to its end and gives its status."""
        self.launch(*arguments)
        return self.process.wait(timeout=120)

    def start(self):
        self.launch()
        eventually(self._answers, limit=120)
        return self

    def stop(self, how=signal.SIGTERM):
        self.process.send_signal(how)
        return self.process.wait(timeout=60)

    def use_coding_agent(self, script):
        """Makes `script` the engine's coding agent, working in a folder of the engine's own."""
        agent = self.directory / "kestrix"
        agent.write_text(script)
        agent.chmod(0o755)
        self.settings["agent"] = {
            "kestrix_binary": str(agent),
            "kestrix_work_dir": str(self.directory / "work"),
        }

    def use_go(self, script):
        """Makes `script` the Go compiler that the engine finds on its PATH."""
        tools = self.directory / "tools"
        tools.mkdir()
        (tools / "go").write_text(script)
        (tools / "go").chmod(0o755)
        self.environment["PATH"] = f"{tools}:{os.environ['PATH']}"

    def console(self):
        return (self.directory / "console.log").read_text(errors="replace")

    def logs(self):
        """All that the program wrote to its console and its log files."""
        return "".join(path.read_text(errors="replace") for path in self.directory.rglob("*.log"))

    def log_records(self):
        lines = (self.directory / "logs" / f"{self.program}.log").read_text().splitlines()
        return [json.loads(line) for line in lines]

    def dispose(self):
        if self.process and self.process.poll() is None:
            self.stop()
        self.database.drop()

    def _limit_descriptors(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, self.descriptors)

    def _answers(self):
        assert self.process.poll() is None, self.console()
        try:
            return requests.get(f"{self.url}/health", timeout=10).ok
        except requests.ConnectionError:
            return False
