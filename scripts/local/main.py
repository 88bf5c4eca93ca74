"""Runs a database, the platform and one project's engine until it is interrupted."""

import contextlib
import fcntl
import io
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time

import requests
import ruamel.yaml
import yaml

import arguments
import stand_ins
from owner import Owner
from postgres import Cluster, free_port

EMAIL = "owner@example.com"
CLONE = arguments.CLONE
HOST = "127.0.0.1"  # Where both servers listen: this machine's own programs alone reach them.
# How long a server may take from its start to its first answer, migrations included.
START_LIMIT = 300
# How much of a server's console a start that fails shows.
LAST_LINES = 10
# A server's warning of its configuration file, such as of a key that it does not know, as its
# console shows it: "… WRN [caller > ]config: <what> file=<path>".
CONFIG_WARNING = re.compile(r" WRN (?:\S+ > )?config: (.*)")

WELCOME = """
platform  {platform}
engine    {engine}  (project {project})
          both listen on {host} only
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

To pair an edge node, follow "Pairing an edge node" in docs/operation.md with
base_url = "{edge}" and the activation code {code}.

Ctrl-C stops everything; the next run keeps the data and what you add to the config.yaml files."""

# How often a run looks whether its servers still run.
WATCH_INTERVAL = 0.5

# Secrets that each run makes up once and then keeps. "engine_hmac" is the one by which the
# platform and the project's engine know each other.
SECRETS = ("database", "platform_database", "engine_database", "jwt", "login", "engine_hmac")
# The engine's secrets of its own: kept as its configuration file holds them, made up once where
# it holds none.
ENGINE_SECRETS = ("project_key", "edge_token", "edge_activation_code")


def write_private(path, text):
    """Replaces the file with one that only its owner may read, in one step: whatever stops us
    leaves the old text or the new one."""
    temporary = path.with_name(f".{path.name}.{secrets.token_hex(8)}")
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as file:
        file.write(text)
        file.flush()
        os.fsync(file.fileno())
    os.replace(temporary, path)


def make_folder(path, mode):
    """A folder of ours, of exactly `mode` whatever the umask, also where an earlier run left it."""
    path.mkdir(mode=mode, exist_ok=True)
    path.chmod(mode)


class State(dict):
    """What outlives a run: the secrets, the ports, and how far the first project has come."""

    def __init__(self, path):
        self.path = path
        if path.exists():
            super().__init__(json.loads(path.read_text()))
        self.remember(**{key: secrets.token_hex(16) for key in SECRETS if key not in self})

    def port(self, name):
        """The port of the last run while it is free, so that the settings that name it stay."""
        self.remember(**{name: free_port(self.get(name, 0))})
        return self[name]

    def remember(self, **values):
        self.update(values)
        write_private(self.path, json.dumps(self))


def is_healthy(url):
    try:
        return requests.get(f"{url}/health", timeout=2).ok
    except requests.RequestException:
        return False


def is_taken(port):
    """Whether a listener holds `port` where our servers listen."""
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((HOST, port))
        except OSError:
            return True
        return False


def refuse_if_taken(port, option):
    """Stops, in a line, where another program holds `port`."""
    if is_taken(port):
        url = f"http://{HOST}:{port}"
        what = "serves" if is_healthy(url) else "listens at, and does not answer on,"
        sys.exit(f"scripts/run: another program already {what} {url}; stop it, or give {option} "
                 f"another port")


def said_since(log, offset):
    """The lines that a server wrote to its console from `offset` on."""
    with open(log, "rb") as console:
        console.seek(offset)
        return console.read().decode(errors="replace").splitlines()


def taken(data):
    """Holds the data folder for this run, which releases it when it ends however it ends, and
    writes our pid in the lock. Stops, having changed nothing, where another run holds it."""
    flags = os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW
    try:
        descriptor = os.open(data / "run.lock", flags, 0o600)
    except OSError as error:
        sys.exit(f"scripts/run: cannot take {data / 'run.lock'}: {error.strerror}")
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = os.pread(descriptor, 32, 0).decode(errors="replace").strip() or "unknown"
        sys.exit(f"scripts/run: another run already uses {data} (pid {holder}); stop it, or give "
                 f"--data another folder")
    os.ftruncate(descriptor, 0)
    os.pwrite(descriptor, f"{os.getpid()}\n".encode(), 0)
    return descriptor


def section(settings, *path):
    """The section at `path`, empty where there is none."""
    for key in path:
        settings = settings.get(key) if isinstance(settings, dict) else None
    return settings if isinstance(settings, dict) else {}


def laid_over(settings, changes):
    """`settings` with `changes` set in it, section by section, and nothing else changed. A change
    to None removes its key."""
    result = dict(settings)
    for key, value in changes.items():
        if isinstance(value, dict):
            if (inner := laid_over(section(settings, key), value)) or key in settings:
                result[key] = inner
        elif value is None:
            result.pop(key, None)
        else:
            result[key] = value
    return result


def read_settings(path):
    """What a configuration file holds. One that we cannot read as settings is left as it is."""
    if not path.exists():
        return {}
    try:
        settings = yaml.safe_load(path.read_text())
    except yaml.YAMLError as error:
        sys.exit(f"{path} is not YAML, so it is left as it is and nothing starts:\n{error}")
    if not isinstance(settings, dict | None):
        sys.exit(f"{path} holds no settings by name, so it is left as it is and nothing starts")
    return settings or {}


def laid_into(document, changes):
    """Makes the changes of `laid_over` in a document as it was read, with its comments."""
    for key, value in changes.items():
        if isinstance(value, dict):
            if not isinstance(document.get(key), dict):
                if not laid_over({}, value) and key not in document:
                    continue
                document[key] = {}
            laid_into(document[key], value)
        elif value is None:
            document.pop(key, None)
        else:
            document[key] = value


def edited(path, wanted, changes):
    """The text of the file with the changes made in it, its comments and layout kept; or the
    settings written afresh, where an edit would not give them."""
    editor = ruamel.yaml.YAML()
    editor.allow_unicode = True
    try:
        document = editor.load(path.read_text()) if path.exists() else None
    except ruamel.yaml.YAMLError:
        document = None
    if isinstance(document, dict):
        laid_into(document, changes)
        text = io.StringIO()
        editor.dump(document, text)
        if yaml.safe_load(text.getvalue()) == wanted:
            return text.getvalue()
    return yaml.safe_dump(wanted, allow_unicode=True, sort_keys=False)


def configure(path, changes):
    """Sets our keys in a configuration file and keeps the rest, with its comments. The file is
    rewritten only when a key of ours changes."""
    settings = read_settings(path)
    wanted = laid_over(settings, changes)
    if wanted != settings or not path.exists():
        write_private(path, edited(path, wanted, changes))
    path.chmod(0o600)
    return wanted


def ending(status):
    """How a process that ended with `status`, as Popen gives it, ended."""
    if status < 0:
        return f"killed by signal {-status}"
    return f"exit status {status}"


class Server:
    """A server that this run started, and what it said on its console from its start on."""

    def __init__(self, name, url, process, log, start):
        self.name, self.url, self.process, self.log, self.start = name, url, process, log, start

    def stopped(self):
        """How it stopped, or None while it runs."""
        if self.process.poll() is None:
            return None
        return ending(self.process.returncode)


def stop_for(server, how):
    """Ends the run, which stops the other servers: the last lines of the server's console, then a
    line that names it."""
    for line in said_since(server.log, server.start)[-LAST_LINES:]:
        print(f"  {line}", file=sys.stderr)
    sys.exit(f"scripts/run: {server.name} {how}; the last lines of {server.log} are above")


def watch(servers):
    """Returns only by an exception: ends the run as soon as one of the servers stops."""
    while True:
        for server in servers:
            if how := server.stopped():
                stop_for(server, f"stopped ({how})")
        time.sleep(WATCH_INTERVAL)


@contextlib.contextmanager
def serving(program, directory, changes, option, environment=None):
    """Runs a server in its directory, with `changes` made to its configuration file, and gives it
    (a Server) once it answers. `option` is the flag that chooses its port."""
    port = changes["server"]["port"]
    url = f"http://{HOST}:{port}"
    refuse_if_taken(port, option)
    configure(directory / "config.yaml", changes)
    log = directory / "console.log"
    descriptor = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    os.fchmod(descriptor, 0o600)  # also a log of a run that left it open to all
    start = os.fstat(descriptor).st_size
    with open(descriptor, "a") as console:
        process = subprocess.Popen(
            [program, "-config", "config.yaml"],
            cwd=directory,
            env=os.environ | (environment or {}),
            stdout=console,
            stderr=console,
            start_new_session=True,  # Ctrl-C is ours to pass on, in order.
        )
    server = Server(program.name, url, process, log, start)
    try:
        deadline = time.monotonic() + START_LIMIT
        while not is_healthy(url):
            if how := server.stopped():
                stop_for(server, f"stopped before it answered ({how})")
            if time.monotonic() > deadline:
                sys.exit(f"scripts/run: {program.name} did not answer at {url} within "
                         f"{START_LIMIT} s: see {log}")
            time.sleep(0.1)
        # What the program warns of in its configuration, such as a key that it does not know.
        for line in said_since(log, start):
            if warned := CONFIG_WARNING.search(line):
                said = warned.group(1)
                warning = said.rpartition(" file=")[0] or said
                print(f"{program.name}: {directory / 'config.yaml'}: {warning}", flush=True)
        yield server
    finally:
        process.terminate()
        process.wait()


def models(settings, state):
    """The engine's `llm` changes for the model keys that the environment or its configuration file
    gives, or None where there is none. What an earlier run set for the stand-in goes."""
    keyed = {name: section(settings, "llm", name) for name in ("deepseek", "glm")}
    given = [name for name in keyed if os.getenv(f"QX_LLM_{name.upper()}_API_KEY")]
    if not given and all(keyed[name].get("api_key") in (None, "", stand_ins.STAND_IN)
                         for name in keyed):
        return None
    ours = stand_ins.Model.settings_at(state.get("model_port", 0))["deepseek"]
    changes = {"deepseek": {key: None for key, value in ours.items()
                            if keyed["deepseek"].get(key) == value}}
    for name in given:  # The variable counts only for a key that the file names.
        if keyed[name].get("api_key") in (None, stand_ins.STAND_IN):
            changes.setdefault(name, {})["api_key"] = ""
    return {name: change for name, change in changes.items() if change}


def outside_services(directory, settings, state):
    """The engine's changes and environment for what it calls, and a note on each stand-in."""
    changes = {"agent": {"kestrix_work_dir": str(directory / "work")}}
    # The coding agent keeps its session logs below the engine's HOME, which its project's user
    # must pass to reach them, as it cannot pass root's.
    environment, notes = {"HOME": str(directory)}, ""
    changes["llm"] = models(settings, state)
    if changes["llm"] is None:
        changes["llm"] = stand_ins.Model(state.port("model_port")).settings()
        notes += "\nThe model is a STAND-IN that passes everything: set QX_LLM_DEEPSEEK_API_KEY.\n"
    agent = os.getenv("QX_AGENT_KESTRIX_BINARY") or section(settings, "agent").get("kestrix_binary")
    if not shutil.which(agent or "kestrix"):
        environment["QX_AGENT_KESTRIX_BINARY"] = stand_ins.CODING_AGENT
        notes += "\nThe coding agent is a STAND-IN that does no work: set QX_AGENT_KESTRIX_BINARY.\n"
    return changes, environment, notes


def blocked_way(data):
    """Where the database's user and a project's user, both other users than root, cannot pass on
    the way to `data`: the text that says so, or None."""
    if os.geteuid() != 0:
        return None
    for folder in reversed(data.parents):
        try:
            info = folder.stat()
        except FileNotFoundError:
            return None
        if not info.st_mode & 0o001:
            return (f"the database and the programs of a project, which run as users of their own, "
                    f"cannot reach \"{data}\": the folder \"{folder}\" on the way, of owner "
                    f"{info.st_uid}:{info.st_gid} and mode {info.st_mode & 0o7777:04o}, does not let "
                    f"others pass. Let them pass it (chmod o+x \"{folder}\"), or give --data a "
                    f"folder elsewhere")
    return None


def built(programs):
    """The folder of the programs: `programs`, or that of a release build made now."""
    if programs:
        return programs.resolve()
    if subprocess.run([CLONE / "scripts" / "build"], cwd=CLONE).returncode:
        sys.exit("scripts/run: the build failed: see above")
    return CLONE / "build" / "release" / "bin"


def run(options, running):
    data = options.data
    if blocked := blocked_way(data):
        sys.exit(f"scripts/run: {blocked}")
    # Another run on the same data is told of before its ports, and a taken port before anything is
    # made: the database, the data folder, or a project of the platform that names the engine's port.
    existed = data.is_dir()
    if existed:
        running.callback(os.close, taken(data))
    refuse_if_taken(options.platform_port, "--platform-port")
    refuse_if_taken(options.engine_port, "--engine-port")
    if not existed:
        try:
            make_folder(data, 0o711)
        except OSError as error:
            sys.exit(f"scripts/run: cannot make the data folder {data}: {error.strerror}")
        running.callback(os.close, taken(data))
    programs = built(options.bin)
    # A project's user passes the data folder and the engine's to reach its own folders in them, and
    # the database's user the data folder; neither may list them.
    data.chmod(data.stat().st_mode | 0o011)
    make_folder(data / "platform", 0o700)
    make_folder(data / "engine", 0o711)
    # Where the engine keeps its log, its uploads and its backups, which no project's program needs.
    for private in ("logs", "data"):
        make_folder(data / "engine" / private, 0o700)
    # What holds the coding agent's session logs, whose folders are named after the work folders:
    # the projects' users pass it to their own, and nobody lists it.
    make_folder(data / "engine" / ".claude", 0o711)
    state = State(data / "state.json")
    cluster = running.enter_context(
        Cluster(data / "postgres", state["database"], state.port("database_port")))

    platform = running.enter_context(serving(programs / "platform", data / "platform", {
        "server": {"host": HOST, "port": options.platform_port},
        "database": cluster.database("platform", state["platform_database"]),
        "jwt": {"secret": state["jwt"]},
        # Share links and their chat reach the engine of this run, signed as the project's.
        "corvane_forward": {"trusted_instance_hosts": [f"{HOST}:{options.engine_port}"],
                            "base_url": f"http://{HOST}:{options.engine_port}",
                            "hmac_secret": state["engine_hmac"]},
    }, "--platform-port"))
    owner = Owner(platform.url, EMAIL, state["login"])
    if "project" not in state:
        state.remember(project=owner.found_project(options.engine_port))
    project = state["project"]
    owner.place_engine(project, options.engine_port, state["engine_hmac"])

    settings = read_settings(data / "engine" / "config.yaml")
    kept = {key: section(settings, "platform").get(key) or state.get(key) or secrets.token_hex(16)
            for key in ENGINE_SECRETS}
    state.remember(**kept)
    changes, environment, notes = outside_services(data / "engine", settings, state)
    engine = running.enter_context(serving(programs / "corvane", data / "engine", changes | {
        "server": {"host": HOST, "port": options.engine_port},
        "database": cluster.database("engine", state["engine_database"]),
        "platform": owner.engine_settings(project) | kept | {"billing_report_interval": "5s"},
    }, "--engine-port", environment))
    if "opened" not in state:
        owner.open_project(project)
        state.remember(opened=True)

    code = os.getenv("QX_PLATFORM_EDGE_ACTIVATION_CODE") or kept["edge_activation_code"]
    print(WELCOME.format(platform=platform.url, engine=engine.url, project=project, host=HOST,
                         email=EMAIL, password=state["login"], data=data, notes=notes,
                         edge=engine.url.replace("http", "ws", 1), code=code), flush=True)
    watch([cluster, platform, engine])


def main():
    options = arguments.parse()
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    with contextlib.suppress(KeyboardInterrupt), contextlib.ExitStack() as running:
        run(options, running)


if __name__ == "__main__":
    main()
