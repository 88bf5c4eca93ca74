"""Run as root, another account of the host, neither root nor a project's user, can neither read
what a project's commands wrote in its folder nor take its hosted program's port, and the engine
serves neither the hosted program nor its log."""

import os
import socket
import stat
import subprocess
import threading
import time

import pytest
import requests

from postgres import free_port
from programs import eventually
from test_confinement import Project, deploy, prepare
from test_project_users import UID_BASE

OTHER_USER = 65534

# The hosted program: serves its answer on the port that it is given.
PROGRAM = """#!/bin/sh
echo "the program's own output"
exec /usr/bin/python3 -c '
import http.server
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"answered by the program")
http.server.HTTPServer(("127.0.0.1", {port}), Answer).serve_forever()'
"""
COMPILER = '#!/bin/sh\ncp cmd_* "$3"\n'
# What a visitor of a hosted port is told while no program of the project's answers there.
NOT_RUNNING = "the project's program is not running\n"

# Listens at argv[1] as whoever runs it, answers each caller once it has said its request's head
# (or closed), and prints what it heard.
IMPOSTOR = r"""
import socket, sys
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen()
print("listening", flush=True)
listener.settimeout(60)
while True:
    caller, _ = listener.accept()
    caller.settimeout(10)
    heard = b""
    try:
        while b"\r\n\r\n" not in heard and (piece := caller.recv(4096)):
            heard += piece
        caller.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nanswered by a host user!")
    except OSError:
        pass
    caller.close()
    print("heard", repr(heard), flush=True)
"""


@pytest.fixture(autouse=True)
def as_root():
    assert os.geteuid() == 0, "only root can act as other users; run the tests as root, as CI does"


def as_other_user(*command):
    return subprocess.run(
        ["setpriv", "--reuid", str(OTHER_USER), "--regid", str(OTHER_USER), "--clear-groups",
         *map(str, command)],
        capture_output=True, text=True, timeout=60,
    )


def refused(seen):
    return seen.returncode != 0 and "Permission denied" in seen.stderr


def visit(port, host="127.0.0.1"):
    """What the hosted port answers, or None where the connection closes unanswered."""
    try:
        return requests.get(f"http://{host}:{port}/", timeout=10).text
    except requests.ConnectionError:
        return None


def test_another_account_can_neither_read_a_projects_folder_nor_take_its_hosted_port(
        engine, tmp_path):
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    temporary.chmod(0o1777)
    engine.environment["TMPDIR"] = str(temporary)
    work = prepare(engine)
    # As an earlier start left them: the first project's folder and a later one's, open to all.
    earlier = work / "project" / "8"
    earlier.mkdir(parents=True)
    (earlier / "notes").write_text("project 8's notes\n")
    # And what the first project's programs made in its folder then, open to all by its name.
    before = work / "project" / "history"
    before.mkdir()
    for made in (work / "project" / "from-before", before / "config"):
        made.write_text("written before\n")
    for made in (before, before / "config", work / "project" / "from-before"):
        os.chown(made, UID_BASE + 7, UID_BASE + 7)
    for folder in (work, work / "project", earlier, before):
        folder.chmod(0o755)
    engine.use_go(COMPILER)
    engine.start()
    project = Project(engine)

    # The folders and what a command writes in them.
    answer = project.tool("cmd_exec", command="echo the project words >notes; mkdir -p kept;"
                          " echo more >kept/more; echo written")
    assert "written" in answer, answer
    answer = project.tool("file_write", path="tool/written", content="the tool's words\n")
    assert "tool/written" in answer, answer
    folder = work / "project"
    assert (folder / "notes").read_text() == "the project words\n"
    # The first project's, which holds a later one's: root's, with the first project's own group,
    # sticky, and others only pass it.
    shared = folder.stat()
    assert (stat.S_IMODE(shared.st_mode), shared.st_uid) == (0o1771, 0)
    assert shared.st_gid == UID_BASE + 7
    assert stat.S_IMODE(earlier.stat().st_mode) == 0o700
    for listed in (folder, folder / "kept", earlier):
        assert refused(as_other_user("ls", listed)), listed
    for moved, to in ((folder, work / "taken"), (earlier, folder / "taken"),
                      (folder / "kept", folder / "taken")):
        assert refused(as_other_user("mv", moved, to)), moved
        assert moved.exists() and not to.exists(), moved
    for read in (folder / "notes", folder / "kept" / "more", earlier / "notes",
                 folder / "tool" / "written", folder / "from-before", before / "config"):
        assert refused(as_other_user("cat", read)), read

    # The hosted program answers on its port, and the engine serves neither it nor its log.
    port = free_port()
    source = folder / "service"
    source.mkdir()
    (source / "cmd_api").write_text(PROGRAM.format(port=port))
    status = eventually(deploy(project, deploy_type="go_binary", source_dir="service", port=port))
    assert status["status"] == "success", status
    assert eventually(lambda: visit(port)) == "answered by the program"
    for name in ("cmd_api", "server.log"):
        answer = requests.get(f"{engine.url}/public/projects/7/{name}", timeout=30)
        assert answer.status_code == 404, (name, answer.text)
        assert "the program's own output" not in answer.text
    log = engine.directory / "hosted" / "7" / "server.log"
    assert "the program's own output" in log.read_text()
    assert stat.S_IMODE(log.stat().st_mode) == 0o600
    assert refused(as_other_user("cat", log))

    # Its relay's socket, whose folder's name any account may read off the launcher's command line.
    [relayed] = temporary.glob(f"corvane-net-*/in-*/{port}")
    for attempt in (["mv", relayed, f"{relayed}.aside"], ["rm", "-f", relayed],
                    ["/usr/bin/python3", "-c", IMPOSTOR, relayed], ["ls", relayed.parent]):
        seen = as_other_user(*attempt)
        assert seen.returncode != 0 and "listening" not in seen.stdout, (attempt, seen)
    assert relayed.is_socket()
    assert visit(port) == "answered by the program"

    # An impostor that root put there, listening as another account, hears nothing and answers
    # nobody; the refusal is logged.
    aside = relayed.with_name("aside")
    relayed.rename(aside)
    own = tmp_path / "impostor"
    own.mkdir()
    own.chmod(0o777)
    impostor = subprocess.Popen(
        ["setpriv", "--reuid", str(OTHER_USER), "--regid", str(OTHER_USER), "--clear-groups",
         "/usr/bin/python3", "-c", IMPOSTOR, own / "socket"],
        stdout=subprocess.PIPE, text=True)
    try:
        assert impostor.stdout.readline() == "listening\n"
        (own / "socket").rename(relayed)
        assert visit(port) == NOT_RUNNING
        time.sleep(0.5)
        assert "another user holds its relay's socket" in engine.logs()
        relayed.unlink()
        aside.rename(relayed)
        assert visit(port) == "answered by the program"
    finally:
        impostor.kill()
        heard = impostor.communicate(timeout=10)[0]
    assert "GET /" not in heard and "curl" not in heard, heard
    assert engine.stop() == 0


# Tries to take port argv[1] again and again, as whoever runs it, from several threads at once, at
# each address of both families and with every reuse option, until the file argv[2] is there, and
# answers whoever comes once it has; prints how often it took it.
TAKER = r"""
import os, socket, sys, threading
port, stop = int(sys.argv[1]), sys.argv[2]
ways = [(family, host, option)
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1"),
                             (socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::"))
        for option in (socket.SO_REUSEADDR, socket.SO_REUSEPORT)]
taken = []

def take(start):
    turn = start
    while not os.path.exists(stop):
        family, host, option = ways[turn % len(ways)]
        turn += 1
        listener = socket.socket(family)
        listener.setsockopt(socket.SOL_SOCKET, option, 1)
        try:
            listener.bind((host, port))
        except OSError:
            listener.close()
            continue
        taken.append(host)
        try:
            listener.listen()
            listener.settimeout(0.2)
            caller, _ = listener.accept()
            caller.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nimpostor")
            caller.close()
        except OSError:
            pass
        listener.close()

threads = [threading.Thread(target=take, args=(n,)) for n in range(8)]
for thread in threads:
    thread.start()
print("trying", flush=True)
for thread in threads:
    thread.join()
print("taken", len(taken), flush=True)
"""


def hosting(engine):
    """Starts the engine, whose builds copy the program prepared; gives project 7, a free port and
    the folder of the program's source."""
    work = prepare(engine)
    engine.use_go(COMPILER)
    engine.start()
    source = work / "project" / "service"
    source.mkdir(parents=True)
    return Project(engine), free_port(), source


def test_another_account_that_keeps_trying_to_take_a_hosted_port_never_gets_it_in_a_redeploy(
        engine, tmp_path):
    # As the local run sets it: the port is held on ::1 too, which the taker tries as well.
    engine.settings["server"]["host"] = "127.0.0.1"
    project, port, source = hosting(engine)

    def redeploy(says):
        (source / "cmd_api").write_text(
            PROGRAM.format(port=port).replace("answered by the program", says))
        status = eventually(
            deploy(project, deploy_type="go_binary", source_dir="service", port=port))
        assert status["status"] == "success", status

    redeploy("first")
    assert eventually(lambda: visit(port)) == "first"
    stop = tmp_path / "stop"
    taker = subprocess.Popen(
        ["setpriv", "--reuid", str(OTHER_USER), "--regid", str(OTHER_USER), "--clear-groups",
         "/usr/bin/python3", "-c", TAKER, str(port), str(stop)], stdout=subprocess.PIPE, text=True)
    answers, done = [], threading.Event()

    def keep_visiting():
        while not done.is_set():
            answers.append(visit(port))
            answers.append(visit(port, "[::1]"))

    visitor = threading.Thread(target=keep_visiting)
    try:
        assert taker.stdout.readline() == "trying\n"
        visitor.start()
        for says in ("second", "third", "fourth"):
            redeploy(says)
        assert eventually(lambda: visit(port) == "fourth")
        # The program that fails to start leaves the port held, and its visitors told so.
        (source / "cmd_api").write_text("#!/bin/sh\nexit 3\n")
        status = eventually(
            deploy(project, deploy_type="go_binary", source_dir="service", port=port))
        assert status["status"] == "failed", status
        assert visit(port) == visit(port, "[::1]") == NOT_RUNNING
        redeploy("fifth")
        assert eventually(lambda: visit(port) == visit(port, "[::1]") == "fifth")
    finally:
        done.set()
        if visitor.is_alive():
            visitor.join()
        stop.touch()
        heard = taker.communicate(timeout=30)[0]
    assert heard.splitlines()[-1] == "taken 0", heard
    assert "impostor" not in answers
    # A visit that a program's end cut short, before its body, comes back empty or unanswered.
    assert set(answers) <= {"first", "second", "third", "fourth", "fifth", NOT_RUNNING, "", None}, \
        set(answers)
