"""Run as root, what the platform and the engine keep for their users is not for the host's other
users: the platform's configuration and its chat attachments, and the engine's outbound proxy,
through which only the programs of projects go out."""

import os
import stat
import subprocess

import pytest
import requests

from test_network import StandIn
from test_platform_process import log_in
from test_project_users import Project

# A user of the host that is neither root nor any project's.
OTHER_USER = "65534"

# Connects to the proxy at argv[1] and prints all that it says before it ends the connection, as a
# refused user hears it; one that is served hears nothing before its request.
PROXY_PROBE = r"""
import socket, sys
client = socket.socket(socket.AF_UNIX)
client.settimeout(30)
client.connect(sys.argv[1])
answer = b""
while piece := client.recv(4096):
    answer += piece
print(answer.decode(errors="replace"))
"""


@pytest.fixture(autouse=True)
def as_root():
    assert os.geteuid() == 0, "only root can act as other users; run the tests as root, as CI does"


def as_other_user(*command):
    return subprocess.run(
        ["setpriv", "--reuid", OTHER_USER, "--regid", OTHER_USER, "--clear-groups", *command],
        capture_output=True, text=True, timeout=60,
    )


def mode_of(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_the_platforms_configuration_and_chat_attachments_are_kept_from_other_users(platform):
    # As an earlier start left them, open to every user.
    uploads = platform.directory / "data" / "chat-uploads"
    uploads.mkdir(parents=True)
    for folder in (uploads.parent, uploads):
        folder.chmod(0o755)
    platform.start()
    configuration = platform.directory / "config.yaml"
    assert "jwt" in configuration.read_text()
    assert mode_of(configuration) & 0o007 == 0
    assert mode_of(uploads) == 0o700

    headers = {"Authorization": "Bearer " + log_in(platform.url)["access_token"]}
    answer = requests.post(f"{platform.url}/api/v1/chat/conversations", json={"title": "附件"},
                           headers=headers, timeout=30).json()
    assert answer["code"] == 0, answer
    answer = requests.post(f"{platform.url}/api/v1/chat/upload", headers=headers, timeout=30,
                           data={"conversation_id": str(answer["data"]["id"])},
                           files={"file": ("notes.txt", b"the user's own words\n")}).json()
    assert answer["code"] == 0, answer
    [attachment] = uploads.iterdir()
    assert attachment.read_bytes() == b"the user's own words\n"
    assert mode_of(attachment) == 0o600

    for path in (configuration, attachment):
        seen = as_other_user("cat", str(path))
        assert seen.returncode != 0 and "Permission denied" in seen.stderr, (path, seen)
    # The folder, too, even where what it held was made wider.
    attachment.chmod(0o644)
    (uploads.parent).chmod(0o755)
    seen = as_other_user("cat", str(attachment))
    assert seen.returncode != 0 and "Permission denied" in seen.stderr, seen


def test_only_the_programs_of_projects_go_out_through_the_engines_proxy(engine, tmp_path):
    page = StandIn("127.0.0.1", "reached through the proxy\n")
    try:
        temporary = tmp_path / "tmp"
        temporary.mkdir()
        temporary.chmod(0o755)
        engine.environment["TMPDIR"] = str(temporary)
        engine.settings["outbound"] = {"allowed_hosts": ["127.0.0.1"]}
        engine.settings["agent"] = {"kestrix_work_dir": str(engine.directory / "work")}
        engine.start()
        [proxy] = temporary.glob("corvane-net-*/proxy")
        url = f"http://127.0.0.1:{page.port}/"
        # Its folder lets the projects' users pass to the socket, and lists it to nobody else.
        assert mode_of(proxy.parent) == 0o711
        assert as_other_user("ls", str(proxy.parent)).returncode != 0

        seen = as_other_user("/usr/bin/python3", "-c", PROXY_PROBE, str(proxy))
        assert seen.returncode == 0, seen.stderr
        assert seen.stdout.startswith("HTTP/1.1 403 Forbidden"), seen.stdout
        assert "serves only the host users that it was opened for" in seen.stdout, seen.stdout

        # A project's program, which runs as the project's host user, goes out as before.
        project = Project(engine)
        answer = project.command(f"curl -sS --noproxy '' {url}")
        assert "reached through the proxy" in answer, answer

        # Nor can it leave a program that runs as its user for another user of the host.
        answer = project.command("cp /usr/bin/python3 own; chmod 0755 . own; chmod u+s own; echo $?")
        assert "Operation not permitted" in answer, answer
        own = project.work / "own"
        assert mode_of(own) & (stat.S_ISUID | stat.S_ISGID) == 0, oct(mode_of(own))
        seen = as_other_user(str(own), "-c", PROXY_PROBE, str(proxy))
        assert seen.stdout.startswith("HTTP/1.1 403 Forbidden"), (seen.stdout, seen.stderr)
    finally:
        page.close()
