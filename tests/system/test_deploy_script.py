"""The deploy script, run with stand-ins for the system's commands and in a substituted directory."""

import os
import pathlib
import shlex
import signal
import subprocess

import pytest
import requests
import yaml

from programs import BIN, free_port

ROOT = pathlib.Path(__file__).resolve().parents[2]
HOSTILE_NAME = "it's \"$(touch $WORK/ran)\"\ntouch $WORK/ran `touch $WORK/ran`"
HOSTILE_SECRET = "a\"b\\c'$(touch $WORK/ran)\nlog: x"

# The "engine" notes its process id, by which the stand-in for pgrep finds it.
ENGINE = '#!/bin/sh\necho $$ >>"$WORK/pids"\nexec /bin/sleep "${ENGINE_LIFE:-300}"\n'
STAND_INS = {
    "apt-get": 'cat >/dev/null; echo "$@" >>"$WORK/apt"',
    "service": "",
    "psql": "",
    "runuser": 'cat >>"$WORK/sql"',
    "sleep": "exec /bin/sleep 0.05",
    "pg_config": 'echo "$WORK"',
    "git": f"mkdir -p .git scripts; cp {shlex.quote(str(ROOT))}/scripts/packages.txt scripts",
    "cmake": '[ -z "$BUILD_FAILS" ] && install -D "$WORK/engine" build/engine/bin/corvane',
    "pgrep": 'for p in $(cat "$WORK/pids"); do grep -qs sleep /proc/$p/cmdline && echo $p; done | grep .',
}


class Target:
    """A pretended server."""

    def __init__(self, work):
        self.work = work
        self.config = work / "install" / "configs" / "config.yaml"
        for directory in ("bin", "extension"):
            (work / directory).mkdir(parents=True)
        (work / "extension" / "vector.control").touch()
        (work / "pids").touch()
        (work / "engine").write_text(ENGINE)
        for name, commands in STAND_INS.items():
            (work / "bin" / name).write_text(f"#!/bin/sh\n{commands}\n")
            (work / "bin" / name).chmod(0o755)
        self.environment = {"WORK": str(work), "PATH": f"{work}/bin:{os.environ['PATH']}"}

    def run(self, script, **variables):
        script = script.replace("/opt/velmora-engine", str(self.work / "install"))
        environment = self.environment | variables
        return subprocess.run(["bash", "-s"], input=script.encode(), env=environment).returncode

    def engines(self):
        found = subprocess.run([self.work / "bin/pgrep"], env=self.environment, capture_output=True)
        return [int(pid) for pid in found.stdout.split()]


@pytest.fixture
def target(tmp_path):
    server = Target(tmp_path / "target")
    yield server
    for pid in server.engines():
        os.kill(pid, signal.SIGKILL)


def fetch_script(platform):
    port = free_port()
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    platform.start()
    session = requests.Session()

    def call(method, path, **body):
        answer = session.request(method, f"{platform.url}/api/v1{path}", json=body, timeout=30)
        assert answer.ok, answer.text
        return answer.json()["data"]

    account = {"email": "ann@example.com", "password": "secret1"}
    call("POST", "/auth/register", name="Ann", **account)
    token = call("POST", "/auth/login", **account)["access_token"]
    session.headers["Authorization"] = f"Bearer {token}"
    call("POST", "/companies", name="Acme")
    call("POST", "/companies/1/projects", name=HOSTILE_NAME, server_ip="127.0.0.1", server_port=port)
    call("PUT", "/projects/1/instance/secret", hmac_secret=HOSTILE_SECRET)
    return call("GET", "/projects/1/deploy-script")["script"]


def test_reruns_leave_one_engine_and_a_configuration_that_it_loads(platform, target):
    platform.environment["QV_DEPLOY_REPO_URL"] = "https://git.example.com/engine.git"
    script = fetch_script(platform)
    subprocess.run(["shellcheck", "-"], input=script.encode(), check=True)

    assert target.run(script) == 0
    first = target.engines()
    assert target.run(script) == 0
    assert len(target.engines()) == 1 and target.engines() != first
    assert not (target.work / "ran").exists()
    packages = (target.work / "apt").read_text().split()
    assert "libpq-dev" in packages and "libssh-dev" not in packages

    config = yaml.safe_load(target.config.read_text())
    assert config["platform"]["hmac_secret"] == HOSTILE_SECRET
    assert config["database"]["password"] in (target.work / "sql").read_text()
    assert target.config.stat().st_mode & 0o777 == 0o600
    # With its database out of reach, an engine that has loaded the file gets as far as connecting.
    engine = subprocess.run(
        [BIN / "corvane", "-config", target.config],
        cwd=target.work,
        env={"QX_DATABASE_PORT": str(free_port())},
        capture_output=True,
        text=True,
    )
    assert "Connection refused" in engine.stdout + engine.stderr

    running = target.engines()
    assert target.run(script, BUILD_FAILS="1") != 0
    assert (target.engines(), yaml.safe_load(target.config.read_text())) == (running, config)
    assert target.run(script, ENGINE_LIFE="0") == 1


def test_without_a_repository_it_stops(platform, target):
    assert target.run(fetch_script(platform)) == 1
    assert not target.config.exists()
