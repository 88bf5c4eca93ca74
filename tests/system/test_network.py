"""What the engine runs for a project has a network of its own: it reaches no service of the host,
and the outside only through the engine's proxy, which admits what the outbound guard admits."""

import http.server
import json
import socket
import threading

import requests

from programs import PG_PORT, eventually
from postgres import free_port
from test_confinement import Project, deploy, prepare

# Connects to each port on both loopback addresses as a program that knows no proxy does, and then
# asks the proxy for each as an absolute URL (a loopback address is the child's own unless the proxy
# is asked for it); prints what it reached.
PROBE = r"""
import socket, subprocess, sys
for name, port in {targets}:
    for host in ("127.0.0.1", "::1"):
        try:
            socket.create_connection((host, port), timeout=5).close()
            print(f"reached {{name}} at {{host}}")
        except OSError:
            print(f"no way to {{name}} at {{host}}")
        named = "[::1]" if host == "::1" else host
        url = f"http://{{named}}:{{port}}/ws?project_id=8"
        asked = subprocess.run(["curl", "-sS", "--noproxy", "", "--max-time", "10", url],
                               capture_output=True, text=True)
        print(f"proxy for {{name}} at {{host}}: {{asked.stdout.strip()}} {{asked.stderr.strip()}}")
"""


class StandIn:
    """An HTTP service on a loopback address that answers every GET with `text`."""

    def __init__(self, host, text):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = text.encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

        self.server = Server((host, 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.thread.join()
        self.server.server_close()


def listeners():
    """Listeners of the test's on both loopback addresses, on one port."""
    port = free_port()
    found = []
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        listener = socket.socket(family)
        listener.bind((host, port))
        listener.listen()
        found.append(listener)
    return port, found


def assert_reached_nothing(seen, where):
    assert "reached" not in seen and seen.count("no way to") == 8, f"{where}: {seen}"
    for line in seen.splitlines():
        if line.startswith("proxy for"):
            assert "is blocked" in line, f"{where}: {line}"
    assert '"type"' not in seen and "history" not in seen, f"{where}: {seen}"


def test_what_a_project_runs_reaches_no_service_of_the_host(engine, platform, tmp_path):
    listened_port, listening = listeners()
    platform.start()
    targets = [("engine", engine.settings["server"]["port"]), ("postgres", PG_PORT),
               ("platform", platform.settings["server"]["port"]), ("listener", listened_port)]
    probe = PROBE.format(targets=json.dumps(targets))
    assert "'" not in probe
    hosted_port = free_port()
    # Runs the probe as the command tools, as a build step, as the hosted program, which then
    # serves its own folder on its port, and as the coding agent
    # in each of its three uses: a tool's, a build task's and a round's.
    engine.use_coding_agent(
        '#!/bin/sh\ncase "$3" in probe) use=tool ;; build-probe) use=task ;; *) use=round ;; esac\n'
        # A build task's HOME is the base of all projects' folders, which is the engine's: it notes
        # what it saw in its project's own, the first project's "project".
        'out=$HOME; [ $use != task ] || out=$HOME/project\n'
        f'/usr/bin/python3 -c \'{probe}\' >"$out/seen-by-$use" 2>&1\n'
    )
    work = prepare(engine)
    engine.settings["agent"]["kestrix_binary"] = str(engine.directory / "kestrix")
    tools = engine.directory / "tools"
    tools.mkdir()
    (tools / "go").write_text(f"#!/bin/sh\n/usr/bin/python3 -c '{probe}' >&2\ncp cmd_* \"$3\"\n")
    (tools / "go").chmod(0o755)
    engine.environment["PATH"] = f"{tools}:/usr/bin:/bin"
    engine.start()
    project = Project(engine)

    for tool in ("cmd_exec", "execute_command"):
        seen = project.tool(tool, command=f"/usr/bin/python3 -c '{probe}'")
        assert_reached_nothing(seen, tool)
    project.tool("run_kestrix", goal="probe")
    engine.database.query(
        "INSERT INTO task_queue (task_id, project_id, title, task_type, status, priority,"
        " created_at, updated_at) VALUES ('task-7', '7', 'build-probe', 'build', 'pending', 0,"
        " now(), now())"
    )
    engine.database.query(
        "INSERT INTO guided_sessions (session_id, project_id, strategy_confirmed)"
        " VALUES ('guide', '7', true)"
    )
    project.call("POST", "/projects/7/autoops/tasks", name="登录页", priority="P3")
    project.call("POST", "/projects/7/autoops/start")
    for use in ("tool", "task", "round"):
        def seen():
            found = [path for path in work.rglob(f"seen-by-{use}") if "listener" in path.read_text()]
            return found and found[0].read_text()
        assert_reached_nothing(eventually(seen), f"the coding agent as a {use}")

    source = work / "project" / "service"
    source.mkdir(parents=True)
    (source / "cmd_api").write_text(
        f"#!/bin/sh\n/usr/bin/python3 -c '{probe}'\n"
        f"exec /usr/bin/python3 -m http.server --bind 127.0.0.1 {hosted_port}\n"
    )
    finished = deploy(project, deploy_type="go_binary", source_dir="service", port=hosted_port)
    status = eventually(finished)
    assert status["status"] == "success", status
    assert_reached_nothing(status["build_log"], "build step")

    # The hosted program answers on its port from the host, on both addresses.
    for host in ("127.0.0.1", "[::1]"):
        def served():
            try:
                answer = requests.get(f"http://{host}:{hosted_port}/server.log", timeout=10)
            except requests.ConnectionError:
                return None
            return answer.ok and "no way to listener" in answer.text and answer.text
        assert_reached_nothing(eventually(served), "hosted program")

    for listener in listening:
        listener.setblocking(False)
        try:
            listener.accept()
            raise AssertionError("a child reached the test's listener")
        except BlockingIOError:
            pass
        listener.close()
    assert engine.stop() == 0


def test_the_proxy_is_the_one_way_out_and_admits_only_what_the_guard_admits(engine):
    listed, unlisted = StandIn("::1", "package bytes\n"), StandIn("127.0.0.1", "must not be had\n")
    try:
        engine.settings["outbound"] = {"allowed_hosts": ["::1"]}
        work = prepare(engine)
        tools = engine.directory / "tools"
        tools.mkdir()
        # A build step that fetches its package, as package managers do through HTTPS_PROXY.
        fetch = f"curl -sSf --noproxy '' http://[::1]:{listed.port}/package"
        (tools / "go").write_text(f'#!/bin/sh\n{fetch} >"$3/cmd_api" && cat "$3/cmd_api"\n')
        (tools / "go").chmod(0o755)
        engine.environment["PATH"] = f"{tools}:/usr/bin:/bin"
        engine.start()
        project = Project(engine)

        answer = project.tool("cmd_exec", command=(
            f"{fetch}; curl -sS --noproxy '' http://127.0.0.1:{unlisted.port}/; "
            f"curl -sS --noproxy '' https://127.0.0.1:{unlisted.port}/; "
            f"curl -sS --noproxy '*' --max-time 10 http://[::1]:{listed.port}/package"))
        assert "package bytes" in answer, answer
        assert 'access to "127.0.0.1" is blocked' in answer, answer
        assert "CONNECT tunnel failed, response 403" in answer, answer
        # Without the proxy, ::1 is the child's own, where nothing listens.
        assert answer.count("package bytes") == 1 and "must not be had" not in answer, answer

        (work / "project" / "service").mkdir(parents=True)
        finished = deploy(project, deploy_type="go_binary", source_dir="service", port=0)
        status = eventually(finished)
        assert "package bytes" in status["build_log"], status
    finally:
        listed.close()
        unlisted.close()
    assert engine.stop() == 0
