"""Runs a database, the platform and one project's engine until it is interrupted."""

import argparse
import contextlib
import json
import os
import pathlib
import secrets
import shutil
import signal
import subprocess
import sys
import time

import requests
import yaml

import stand_ins
from owner import Owner
from postgres import Cluster

EMAIL = "owner@example.com"

WELCOME = """
platform  {platform}
engine    {engine}  (project {project})
login     {email} / {password}
logs      {data}/platform/console.log, {data}/engine/console.log
{notes}
Try, in another terminal:

  API={platform}/api/v1
  TOKEN=$(curl -s $API/auth/login --json '{{"email":"{email}","password":"{password}"}}' |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["access_token"])')
  call() {{ curl -s -H "Authorization: Bearer $TOKEN" "$API$1" "${{@:2}}"; echo; }}
  call /projects/{project}/autoops/tasks --json '{{"name":"写登录页","priority":"P1"}}'
  call /projects/{project}/autoops/start -X POST
  call /projects/{project}/autoops/rounds
  call /ledger/balance

Ctrl-C stops everything; the next run keeps the data."""


def write_private(path, text):
    path.touch(mode=0o600)
    path.write_text(text)


class State(dict):
    """What outlives a run: the secrets, and how far the first project has come."""

    def __init__(self, path):
        self.path = path
        if path.exists():
            super().__init__(json.loads(path.read_text()))
        keys = ("database", "platform_database", "engine_database", "jwt", "login")
        self.remember(**{key: secrets.token_hex(16) for key in keys if key not in self})

    def remember(self, **values):
        self.update(values)
        write_private(self.path, json.dumps(self))


def is_healthy(url):
    try:
        return requests.get(f"{url}/health", timeout=10).ok
    except requests.ConnectionError:
        return False


@contextlib.contextmanager
def serving(program, directory, settings, environment=None):
    """Runs a server in its directory, and gives its address once it answers."""
    url = f"http://127.0.0.1:{settings['server']['port']}"
    if is_healthy(url):
        sys.exit(f"something else already serves {url}")
    directory.mkdir(mode=0o700, exist_ok=True)
    write_private(directory / "config.yaml", yaml.safe_dump(settings))
    with open(directory / "console.log", "a") as console:
        process = subprocess.Popen(
            [program, "-config", "config.yaml"],
            cwd=directory,
            env=os.environ | (environment or {}),
            stdout=console,
            stderr=console,
            start_new_session=True,  # Ctrl-C is ours to pass on, in order.
        )
    try:
        while not is_healthy(url):
            if process.poll() is not None:
                sys.exit(f"{program.name} did not start; see {console.name}")
            time.sleep(0.1)
        yield url
    finally:
        process.terminate()
        process.wait()


def outside_services(directory):
    """The engine's settings and environment for what it calls, and a note on each stand-in."""
    settings, environment, notes = {"agent": {"kestrix_work_dir": str(directory / "work")}}, {}, ""
    keys = {name: os.getenv(f"QX_LLM_{name.upper()}_API_KEY") for name in ("deepseek", "glm")}
    settings["llm"] = {name: {"api_key": ""} for name, key in keys.items() if key}
    if not settings["llm"]:
        settings["llm"] = stand_ins.Model().settings()
        notes += "\nThe model is a STAND-IN that passes everything: set QX_LLM_DEEPSEEK_API_KEY.\n"
    if not shutil.which(os.getenv("QX_AGENT_KESTRIX_BINARY") or "kestrix"):
        environment = {"QX_AGENT_KESTRIX_BINARY": stand_ins.CODING_AGENT, "HOME": str(directory)}
        notes += "\nThe coding agent is a STAND-IN that does no work: set QX_AGENT_KESTRIX_BINARY.\n"
    return settings, environment, notes


def run(options, running):
    data, programs = options.data.resolve(), options.bin.resolve()
    data.mkdir(exist_ok=True)
    state = State(data / "state.json")
    cluster = running.enter_context(Cluster(data / "postgres", state["database"]))

    platform = running.enter_context(serving(programs / "platform", data / "platform", {
        "server": {"port": options.platform_port},
        "database": cluster.database("platform", state["platform_database"]),
        "jwt": {"secret": state["jwt"]},
        "corvane_forward": {"trusted_instance_hosts": [f"127.0.0.1:{options.engine_port}"]},
    }))
    owner = Owner(platform, EMAIL, state["login"])
    if "project" not in state:
        state.remember(project=owner.found_project(options.engine_port))
    project = state["project"]

    settings, environment, notes = outside_services(data / "engine")
    engine = running.enter_context(serving(programs / "corvane", data / "engine", settings | {
        "server": {"port": options.engine_port},
        "database": cluster.database("engine", state["engine_database"]),
        "platform": owner.engine_settings(project) | {"billing_report_interval": "5s"},
    }, environment))
    if "opened" not in state:
        owner.open_project(project)
        state.remember(opened=True)

    print(WELCOME.format(platform=platform, engine=engine, project=project, email=EMAIL,
                         password=state["login"], data=data, notes=notes), flush=True)
    signal.pause()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", type=pathlib.Path, required=True, help="the built programs")
    parser.add_argument("--data", type=pathlib.Path, default="data")
    parser.add_argument("--platform-port", type=int, default=18000)
    parser.add_argument("--engine-port", type=int, default=8090)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    with contextlib.suppress(KeyboardInterrupt), contextlib.ExitStack() as running:
        run(parser.parse_args(), running)


if __name__ == "__main__":
    main()
