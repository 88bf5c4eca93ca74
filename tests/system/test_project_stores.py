"""What the engine keeps for a project outside its folder (its knowledge uploads, its chat
attachments, what its edge nodes deliver, its backups and restores, its generated media) counts
against `agent.max_disk` with what the folder holds: a store that would pass the bound is refused,
names the setting, and leaves nothing written, however many are made at once; and what is kept is
the engine's alone to read."""

import base64
import http.server
import json
import os
import pathlib
import re
import signal
import socket
import stat
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from signing import Signed
from test_project_users import Project, folder_bytes, started

MiB = 1 << 20
BOUND = 64 * MiB
UPLOAD = 12_000_000
PAST = "past `agent.max_disk` (64.0 MiB)"
EDGE_TOKEN = "edge-node-token"


@pytest.fixture(autouse=True)
def as_root():
    assert os.geteuid() == 0, "only root can change users; run the tests as root, as CI does"


def answer_of(project, method, path, company_id=None, **arguments):
    return requests.request(method, f"{project.engine.url}/api/v1{path}", timeout=120,
                            auth=Signed(project.engine.settings["platform"]["hmac_secret"],
                                        project.id, company_id=company_id), **arguments)


def files_in(folder):
    return [path for path in folder.rglob("*") if path.is_file()] if folder.exists() else []


def mode_of(path):
    return stat.S_IMODE(path.stat().st_mode)


def refused(answer):
    body = answer.json()
    assert answer.status_code == 400 and body["code"] == 1001, (answer.status_code, body)
    # The bound is named, in bytes too where the figures alone would not show it passed.
    assert PAST.rstrip(")") in body["message"], body
    return body["message"]


def at_once(calls):
    """The answers of the calls, made all at the same moment."""
    start = threading.Barrier(len(calls))

    def call(made):
        start.wait()
        return made()

    with ThreadPoolExecutor(len(calls)) as pool:
        return list(pool.map(call, calls))


def split(answers):
    """The answers that stored, and those that were refused at the bound."""
    stored = [answer for answer in answers if answer.ok and answer.json()["code"] == 0]
    refusals = [answer for answer in answers if answer not in stored]
    for answer in refusals:
        refused(answer)
    return stored, refusals


def sizes(paths):
    return sum(path.stat().st_size for path in paths)


# Eight bodies of 12 MB take a sanitized build a while to send.
@pytest.mark.timeout(600)
def test_uploads_attachments_and_backups_count_against_the_bound_with_the_folder(engine):
    engine.settings["platform"]["edge_token"] = EDGE_TOKEN
    project = started(engine, max_disk=BOUND)
    data = engine.directory / "data"
    uploads, backups = data / "uploads", data / "backups"

    # A first backup, kept and counted: the size of the next one, near enough.
    first = answer_of(project, "POST", "/backup/run", json={"backup_type": "database"})
    assert first.ok and first.json()["code"] == 0, first.text
    dump = first.json()["data"]["file_size"]
    assert dump > 0

    base = answer_of(project, "POST", "/kb/bases",
                     json={"name": "big", "kb_type": "project", "company_id": "1"})
    kb_id = base.json()["data"]["kb_id"]
    answers = []
    for i in range(8):
        content = bytes([ord("a") + i]) * UPLOAD
        answers.append(answer_of(
            project, "POST", "/kb/documents/upload",
            data={"kb_id": kb_id, "company_id": "1", "project_id": project.id},
            files={"file": (f"part{i}.txt", content)}))
    accepted = [answer for answer in answers if answer.ok and answer.json()["code"] == 0]
    print(f"8 uploads of {UPLOAD} bytes against {BOUND // MiB} MiB: {len(accepted)} stored")
    # Those that fit are stored, and from the first that does not on, each is refused and leaves
    # nothing: what is kept stays below the bound.
    assert 3 <= len(accepted) <= 5 and answers[:len(accepted)] == accepted, answers
    for answer in answers[len(accepted):]:
        message = refused(answer)
        assert "12000000 bytes" in message or "11.4 MiB" in message, message
    # A base of the company, which no project holds, is no second bound beside the project's.
    company = answer_of(project, "POST", "/kb/bases", company_id=1,
                        json={"name": "shared", "kb_type": "company", "company_id": "1"})
    assert company.ok and company.json()["data"]["project_id"] == "", company.text
    refused(answer_of(project, "POST", "/kb/documents/upload", company_id=1,
                      data={"kb_id": company.json()["data"]["kb_id"], "company_id": "1"},
                      files={"file": ("company.txt", b"c" * UPLOAD)}))
    # Nor are the minutes of a meeting, though only their text is kept.
    refused(answer_of(project, "POST", f"/projects/{project.id}/meetings/import-file",
                      files={"file": ("minutes.txt", b"m" * UPLOAD)}))
    stored = files_in(uploads)
    assert len(stored) == len(accepted), stored
    assert sum(path.stat().st_size for path in stored) + dump <= BOUND
    # Kept from others, in a folder kept from others.
    assert mode_of(uploads) == 0o700 and all(mode_of(path) == 0o600 for path in stored)
    assert all(mode_of(path) == 0o600 for path in files_in(backups))
    assert mode_of(backups) == 0o700

    # The folder filled to half a backup's size below the bound: a backup is refused once its size
    # is known, and its file goes; an attachment that would pass it is refused as it comes.
    room = BOUND - folder_bytes(project.work) - 4096 - len(accepted) * UPLOAD - dump
    assert room > dump, room
    answer = project.command(f"head -c {room - dump // 2} /dev/zero >fill && echo filled")
    assert "filled" in answer, answer
    kept = sorted(files_in(backups))
    refused(answer_of(project, "POST", "/backup/run", json={"backup_type": "database"}))
    assert sorted(files_in(backups)) == kept
    history = answer_of(project, "GET", "/backup/history").json()["data"]
    assert [record["status"] for record in history] == ["failed", "completed"], history
    assert PAST in history[0]["error_msg"], history

    conversation = answer_of(project, "POST", "/chat/conversations", json={"title": "附件"})
    conversation_id = conversation.json()["data"]["id"]
    chat_files = [path for path in files_in(uploads) if path not in stored]
    refused(answer_of(project, "POST", "/chat/upload", data={"conversation_id": conversation_id},
                      files={"file": ("notes.txt", b"n" * MiB)}))
    assert [path for path in files_in(uploads) if path not in stored] == chat_files
    # And so is what an edge node delivers.
    refused(requests.post(f"{engine.url}/api/v1/edge/upload", timeout=60,
                          headers={"Authorization": f"Bearer {EDGE_TOKEN}"},
                          files={"file": ("report.pdf", b"r" * MiB)}))
    assert [path for path in files_in(uploads) if path not in stored] == chat_files

    # Freed, the project stores again.
    (project.work / "fill").unlink()
    answer = answer_of(project, "POST", "/chat/upload", data={"conversation_id": conversation_id},
                       files={"file": ("notes.txt", b"n" * MiB)})
    assert answer.ok and answer.json()["code"] == 0, answer.text

    # The media that it generates count too.
    media = data / "media" / "image" / project.id
    media.mkdir(parents=True, exist_ok=True)
    (media / "img_1.png").write_bytes(b"p" * (room + MiB))
    refused(answer_of(project, "POST", "/chat/upload", data={"conversation_id": conversation_id},
                      files={"file": ("more.txt", b"m" * MiB)}))


def test_a_restore_of_the_database_forgets_no_store(engine):
    project = started(engine, max_disk=BOUND)
    uploads = engine.directory / "data" / "uploads"
    before = answer_of(project, "POST", "/backup/run", json={"backup_type": "database"})
    assert before.ok and before.json()["code"] == 0, before.text

    def upload(name):
        base = answer_of(project, "POST", "/kb/bases",
                         json={"name": name, "kb_type": "project", "company_id": "1"})
        return answer_of(project, "POST", "/kb/documents/upload",
                         data={"kb_id": base.json()["data"]["kb_id"], "company_id": "1",
                               "project_id": project.id},
                         files={"file": (f"{name}.txt", name.encode() * (UPLOAD // len(name)))})

    answers = [upload(f"kept{i}") for i in range(5)]
    assert all(answer.json()["code"] == 0 for answer in answers[:3]), answers
    stored = files_in(uploads)
    # The rows of the documents go back to what they were before them; their files stay, and still
    # count.
    restored = answer_of(project, "POST", f"/backup/{before.json()['data']['id']}/restore")
    assert restored.ok and restored.json()["code"] == 0, restored.text
    assert answer_of(project, "GET", "/kb/bases?company_id=1&project_id=" + project.id) \
        .json()["data"] == []
    refused(upload("after"))
    assert sorted(files_in(uploads)) == sorted(stored)


def test_a_backup_that_fits_is_kept_and_weighed_once(engine):
    project = started(engine, max_disk=BOUND)
    first = answer_of(project, "POST", "/backup/run", json={"backup_type": "database"})
    assert first.ok and first.json()["code"] == 0, first.text
    dump = first.json()["data"]["file_size"]
    # Filled to one and a half backups below the bound: the next backup, once made, lies beside the
    # others as it is weighed, and fits.
    room = BOUND - folder_bytes(project.work) - 4096 - dump
    answer = project.command(f"head -c {room - dump * 3 // 2} /dev/zero >fill && echo filled")
    assert "filled" in answer, answer
    second = answer_of(project, "POST", "/backup/run", json={"backup_type": "database"})
    assert second.ok and second.json()["data"]["status"] == "completed", second.text


AT_ONCE = 6 * MiB


def uploads_to_a_base(project, content):
    """Makes a knowledge base of the project, and gives for each i the call that uploads its
    document i, of `content(i)`."""
    base = answer_of(project, "POST", "/kb/bases",
                     json={"name": "uploads", "kb_type": "project", "company_id": "1"})
    kb_id = base.json()["data"]["kb_id"]
    return lambda i: lambda: answer_of(
        project, "POST", "/kb/documents/upload",
        data={"kb_id": kb_id, "company_id": "1", "project_id": project.id},
        files={"file": (f"part{i}.txt", content(i))})


# Stores asked for at the same moment are weighed one after another, each with what the ones
# before it stored: together they stay within the bound, whichever kind each is.
@pytest.mark.timeout(600)
def test_stores_made_at_once_are_weighed_one_after_another(engine):
    engine.settings["platform"]["edge_token"] = EDGE_TOKEN
    project = started(engine, max_disk=BOUND)
    uploads = engine.directory / "data" / "uploads"
    document = uploads_to_a_base(project, lambda i: bytes([ord("a") + i]) * AT_ONCE)

    stored, refusals = split(at_once([document(i) for i in range(16)]))
    print(f"16 uploads of 6 MiB at once against {BOUND // MiB} MiB: {len(stored)} stored")
    assert 1 <= len(stored) <= BOUND // AT_ONCE and refusals
    documents = files_in(uploads)
    assert len(documents) == len(stored), documents
    assert sizes(documents) + folder_bytes(project.work) <= BOUND

    # What is left, asked for at once by attachments and edge deliveries together.
    conversation = answer_of(project, "POST", "/chat/conversations", json={"title": "at once"})
    conversation_id = conversation.json()["data"]["id"]

    def attachment(i):
        return lambda: answer_of(project, "POST", "/chat/upload",
                                 data={"conversation_id": conversation_id},
                                 files={"file": (f"notes{i}.txt", bytes([ord("A") + i]) * MiB)})

    def delivery(i):
        return lambda: requests.post(
            f"{engine.url}/api/v1/edge/upload", timeout=120,
            headers={"Authorization": f"Bearer {EDGE_TOKEN}"},
            files={"file": (f"report{i}.pdf", bytes([ord("0") + i]) * MiB)})

    room = BOUND - sizes(documents) - folder_bytes(project.work)
    more, refusals = split(at_once([attachment(i) for i in range(8)] +
                                   [delivery(i) for i in range(8)]))
    print(f"16 stores of 1 MiB at once in {room / MiB:.1f} MiB: {len(more)} stored")
    assert 1 <= len(more) <= room // MiB and refusals
    assert len(files_in(uploads)) == len(stored) + len(more)
    assert sizes(files_in(uploads)) + folder_bytes(project.work) <= BOUND


# A store that fails once it is weighed, or whose client goes midway, leaves no file and gives its
# room back: what fits after them is stored whole, and the count holds across a restart.
@pytest.mark.timeout(600)
def test_stores_that_fail_midway_give_their_room_back(engine):
    engine.settings["platform"]["edge_token"] = EDGE_TOKEN
    project = started(engine, max_disk=BOUND)
    uploads = engine.directory / "data" / "uploads"

    def delivery(i, declared):
        return lambda: requests.post(
            f"{engine.url}/api/v1/edge/upload", timeout=120,
            headers={"Authorization": f"Bearer {EDGE_TOKEN}"}, data={"file_hash": declared},
            files={"file": (f"report{i}.pdf", bytes([ord("0") + i]) * (8 * MiB))})

    # Stored, then found not to be what the node declared.
    for answer in at_once([delivery(i, "0" * 64) for i in range(12)]):
        body = answer.json()
        assert answer.status_code == 400 and body["code"] == 1001, body
        assert "file_hash" in body["message"] or PAST.rstrip(")") in body["message"], body
    # Cut off halfway through their bodies.
    host, port = engine.url.removeprefix("http://").split(":")
    for _ in range(4):
        with socket.create_connection((host, int(port))) as cut:
            cut.sendall(b"POST /api/v1/edge/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        b"Authorization: Bearer " + EDGE_TOKEN.encode() + b"\r\n"
                        b"Content-Type: multipart/form-data; boundary=cut\r\n"
                        b"Content-Length: 16000000\r\n\r\n--cut\r\n" + b"x" * 8_000_000)
    assert files_in(uploads) == []

    # All the room is there still: seven of 8 MiB fit in 64, at once.
    stored, refusals = split(at_once([delivery(i, "") for i in range(7)]))
    assert len(stored) == 7 and not refusals
    assert sizes(files_in(uploads)) == 7 * 8 * MiB
    engine.stop()
    engine.start()
    refused(delivery(7, "")())
    assert sizes(files_in(uploads)) == 7 * 8 * MiB


# The name of a store's draft, which keeps the extension of the name that it is for.
DRAFT = re.compile(r"\.[0-9a-f]{16}\.tmp(\.[A-Za-z0-9]{1,16})?")


# What a write that was cut by the engine's end left of a store: the files of the uploads in
# `folder`, by name, that are not whole.
def cut_short(folder, whole):
    return [path.name for path in files_in(folder) if path.stat().st_size != whole]


def killed_once_written(engine, folder, whole, calls, seen=None):
    """Makes `calls` at once beside the engine and kills the engine once a file in `folder` lies
    partly written, short of `whole` bytes (or once `seen` gives something true), or once they are
    all answered; starts it again and gives what they answered (None where cut off) and whether a
    file was seen partly written."""
    seen = seen or (lambda: cut_short(folder, whole))
    def answered(call):
        try:
            return call()
        except requests.ConnectionError:
            return None

    with ThreadPoolExecutor(len(calls)) as pool:
        sent = [pool.submit(answered, call) for call in calls]
        while not seen() and not all(answer.done() for answer in sent):
            pass
        engine.stop(signal.SIGKILL)
        # Only a draft beside the stores' names is partly written.
        left = cut_short(folder, whole)
        assert all(DRAFT.fullmatch(name) for name in left), left
        engine.start()
        return [answer.result() for answer in sent], bool(left)


# An engine killed as it writes the files of uploads leaves no part of one under a store's name, and
# the next start clears what such a write left: the project's room is whole again, and stores at
# once right after start keep the bound.
@pytest.mark.timeout(900)
def test_stores_cut_short_by_the_engines_end_leave_nothing_that_counts(engine):
    bound, size = BOUND, 4 * MiB
    project = started(engine, max_disk=bound)
    uploads = engine.directory / "data" / "uploads"
    document = uploads_to_a_base(project, lambda _: os.urandom(size))

    # Killed as soon as a file of theirs lies partly written, until one is seen so.
    for attempt in range(3):
        _, cut = killed_once_written(engine, uploads, size,
                                     [document(5 * attempt + i) for i in range(5)])
        if cut:
            break
    else:
        pytest.skip("no upload was seen partly written as the engine was killed")
    assert cut_short(uploads, size) == [], files_in(uploads)

    # What the project stores at once now fits with what was kept before, and fills its room.
    room = bound - sizes(files_in(uploads)) - folder_bytes(project.work)
    stored, refusals = split(at_once([document(20 + i) for i in range(room // size + 2)]))
    assert refusals and len(stored) >= room // size - 1, (room, len(stored))
    assert sizes(files_in(uploads)) + folder_bytes(project.work) <= bound
    assert cut_short(uploads, size) == [], files_in(uploads)


# Nor does an edge node's delivery, nor a backup of the database, cut short so: neither is listed,
# and neither counts.
@pytest.mark.timeout(600)
def test_a_delivery_and_a_backup_cut_short_leave_nothing_that_counts(engine):
    engine.settings["platform"]["edge_token"] = EDGE_TOKEN
    project = started(engine, max_disk=BOUND)
    data = engine.directory / "data"
    size = 40 * MiB

    def deliver():
        return requests.post(f"{engine.url}/api/v1/edge/upload", timeout=120,
                             headers={"Authorization": f"Bearer {EDGE_TOKEN}"},
                             files={"file": ("report.pdf", os.urandom(size))})

    if killed_once_written(engine, data / "uploads", size, [deliver])[0] != [None]:
        pytest.skip("the delivery was stored before the engine could be killed midway")
    assert files_in(data / "uploads") == []
    assert answer_of(project, "GET", "/edge/uploads").json()["data"]["list"] == []

    # Rows enough that the dump takes a while.
    for _ in range(8):
        answer = answer_of(project, "POST", "/events",
                           json={"source": "webhook", "event_type": "message",
                                 "content": os.urandom(MiB).hex()})
        assert answer.json()["code"] == 0, answer.text
    backup, _ = killed_once_written(
        engine, data / "backups", 1 << 40,
        [lambda: answer_of(project, "POST", "/backup/run", json={"backup_type": "database"})])
    if backup != [None]:
        pytest.skip("the backup was made before the engine could be killed midway")
    assert files_in(data / "backups") == []
    # And the room is all there still: a delivery that fits beside the rows is stored whole.
    stored = deliver()
    assert stored.ok and stored.json()["code"] == 0, stored.text
    assert sizes(files_in(data / "uploads")) == size


# The file of a meeting's minutes lies in the upload folder only while its text is read: an engine
# ended meanwhile leaves none of it there to count.
@pytest.mark.timeout(600)
def test_minutes_cut_short_leave_nothing_that_counts(engine):
    # The converter of documents, which says which file it reads and takes its time.
    heard = engine.directory / "converting"
    tools = engine.directory / "tools"
    tools.mkdir()
    (tools / "python").write_text(f'#!/bin/sh\necho "$$ $*" >{heard}.part\n'
                                  f'mv {heard}.part {heard}\nexec sleep 120\n')
    (tools / "python").chmod(0o755)
    engine.environment["PATH"] = f"{tools}:{os.environ['PATH']}"
    project = started(engine, max_disk=BOUND)
    uploads = engine.directory / "data" / "uploads"

    # Killed as the file is read; whatever lies there then is a draft.
    try:
        made, _ = killed_once_written(
            engine, uploads, -1,
            [lambda: answer_of(project, "POST", f"/projects/{project.id}/meetings/import-file",
                               files={"file": ("minutes.docx", b"m" * MiB)})],
            seen=heard.exists)
    finally:
        if heard.exists():
            os.kill(int(heard.read_text().split()[0]), signal.SIGKILL)
    read = pathlib.Path(heard.read_text().split()[-1])
    assert made == [None] and read.parent == uploads.resolve(), (made, read)
    assert files_in(uploads) == []


def git(folder, *arguments):
    subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@localhost", *arguments],
                   cwd=folder, check=True, capture_output=True)


# A restore of code makes a clone: it counts with the project's other stores, and restores asked for
# at once are weighed one after another, those past the bound leaving no clone.
@pytest.mark.timeout(600)
def test_code_restores_count_against_the_bound_one_after_another(engine):
    git(engine.directory, "init", "-q")
    (engine.directory / "code.bin").write_bytes(os.urandom(AT_ONCE))
    git(engine.directory, "add", "code.bin")
    git(engine.directory, "commit", "-qm", "code")
    project = started(engine, max_disk=BOUND)
    backups = engine.directory / "data" / "backups"
    backup = answer_of(project, "POST", "/backup/run", json={"backup_type": "code_repo"})
    assert backup.ok and backup.json()["code"] == 0, backup.text
    backup_id = backup.json()["data"]["id"]

    restores, refusals = split(at_once(
        [lambda: answer_of(project, "POST", f"/backup/{backup_id}/restore")] * 8))
    print(f"8 code restores of a 6 MiB bundle at once: {len(restores)} kept")
    assert restores and refusals
    clones = sorted((backups / "restore").glob("code_*"))
    assert len(clones) == len(restores), clones
    assert sorted(str(clone.relative_to(engine.directory)) for clone in clones) == \
        sorted(answer.json()["data"]["target_dir"] for answer in restores)
    assert folder_bytes(backups) + folder_bytes(project.work) <= BOUND
    print(refused(refusals[0]))


# The documents of a knowledge base restored from its backup are weighed before any is written.
def test_a_restore_of_knowledge_past_the_bound_writes_nothing(engine):
    project = started(engine, max_disk=BOUND)
    backups = engine.directory / "data" / "backups"
    base = answer_of(project, "POST", "/kb/bases",
                     json={"name": "kept", "kb_type": "project", "company_id": "1"})
    for i in range(4):
        answer = answer_of(project, "POST", "/kb/documents/upload",
                           data={"kb_id": base.json()["data"]["kb_id"], "company_id": "1",
                                 "project_id": project.id},
                           files={"file": (f"doc{i}.txt", bytes([ord("a") + i]) * 90_000)})
        assert answer.ok and answer.json()["code"] == 0, answer.text
    backup = answer_of(project, "POST", "/backup/run", json={"backup_type": "knowledge_base"})
    assert backup.ok and backup.json()["code"] == 0, backup.text

    # Filled to less than the documents below the bound.
    kept = sizes(files_in(engine.directory / "data")) + folder_bytes(project.work)
    answer = project.command(f"head -c {BOUND - kept - 200_000} /dev/zero >fill && echo filled")
    assert "filled" in answer, answer
    refused(answer_of(project, "POST", f"/backup/{backup.json()['data']['id']}/restore"))
    assert files_in(backups / "restore") == []
    (project.work / "fill").unlink()
    restored = answer_of(project, "POST", f"/backup/{backup.json()['data']['id']}/restore")
    assert restored.ok and restored.json()["data"]["docs_count"] == 4, restored.text
    assert len(files_in(backups / "restore")) == 4


class ImageProvider(http.server.ThreadingHTTPServer):
    """A stand-in for the providers of images, on loopback: each image is `size` bytes of PNG."""

    def __init__(self, size):
        super().__init__(("127.0.0.1", 0), ImageAnswer)
        self.size = size
        self.asked = 0
        self.thread = threading.Thread(target=self.serve_forever)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.shutdown()
        self.thread.join()
        self.server_close()


class ImageAnswer(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.asked += 1
        image = b"\x89PNG\r\n\x1a\n" + os.urandom(self.server.size)
        body = json.dumps({"data": [{"b64_json": base64.b64encode(image).decode()}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


@pytest.fixture
def image_provider():
    provider = ImageProvider(AT_ONCE)
    yield provider
    provider.close()


def made_by(engine, provider):
    """The engine, made to ask `provider` for its media."""
    engine.settings["media"] = {
        "openai": {"base_url": provider.url, "api_key": "stand-in"},
        "ark": {"base_url": provider.url},
        "mureka": {"base_url": provider.url},
    }
    return engine


# The images that a project has made count against its bound as it makes them, one after another.
@pytest.mark.timeout(600)
def test_images_made_at_once_count_against_the_bound(engine, image_provider):
    project = started(made_by(engine, image_provider), max_disk=BOUND)
    images = engine.directory / "data" / "media" / "image" / project.id

    made, refusals = split(at_once(
        [lambda: answer_of(project, "POST", "/media/image/generate", json={"prompt": "a cat"})] * 16))
    print(f"16 images of 6 MiB at once against {BOUND // MiB} MiB: {len(made)} kept")
    assert 1 <= len(made) <= BOUND // AT_ONCE and refusals
    assert len(files_in(images)) == len(made)
    assert sizes(files_in(images)) + folder_bytes(project.work) <= BOUND

    # Past its bound, a project pays for no image that it could not keep.
    (images / "img_1.png").write_bytes(b"p" * AT_ONCE)
    asked = image_provider.asked
    refused(answer_of(project, "POST", "/media/image/generate", json={"prompt": "a dog"}))
    assert image_provider.asked == asked


# An image cut short by the engine's end leaves no part of it under a name, and nothing that counts.
@pytest.mark.timeout(600)
def test_an_image_cut_short_leaves_nothing_that_counts(engine, image_provider):
    image_provider.size = 40 * MiB
    project = started(made_by(engine, image_provider), max_disk=BOUND)
    images = engine.directory / "data" / "media" / "image" / project.id
    made, _ = killed_once_written(
        engine, images, 8 + image_provider.size,
        [lambda: answer_of(project, "POST", "/media/image/generate", json={"prompt": "a cat"})])
    if made != [None]:
        pytest.skip("the image was kept before the engine could be killed midway")
    assert files_in(images) == []
