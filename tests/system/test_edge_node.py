import hashlib
import json
import pathlib
import re
import signal
import tomllib

import docx
import openpyxl
import pytest
from reportlab.pdfbase import cidfonts, pdfmetrics
from reportlab.pdfgen import canvas

from edge_node import StandInEngine
from programs import eventually, free_port
from test_large_documents import MB, start
from test_request_memory import bound, post_measured

SAMPLE = pathlib.Path(__file__).parents[2] / "configs" / "skerrit.toml"


@pytest.fixture
def stand_in(node):
    server = StandInEngine()
    node.pair(server.url, "CODE")
    yield server
    server.dispose()


def test_one_shot_modes(node):
    assert node.run("-version", "-init").stdout.startswith("loomworks skerrit ")
    assert node.run("-nonsense").returncode == 2
    unconfigured = node.run()
    assert unconfigured.returncode == 1
    assert unconfigured.stderr.startswith("load config failed: server.base_url 必须配置")

    personal = node.directory / ".loomworks" / "skerrit.toml"
    personal.parent.mkdir()
    personal.write_text("edge.device_name = 'mine'\nserver.base_url = 'ws://127.0.0.1:9'")
    assert node.run("-activate", "CODE").stdout == f"activation code saved to {personal}\n"
    edge = tomllib.loads(personal.read_text())["edge"]
    assert (edge["device_name"], edge["activation_code"]) == ("mine", "CODE")

    # The client id that a run makes up goes to the file that the run read.
    node.start()
    client_id = lambda: tomllib.loads(personal.read_text())["edge"]["client_id"]
    assert len(eventually(client_id)) == 36
    assert node.stop() == 0
    assert not node.config.exists()

    node.run("-init").check_returncode()
    template = tomllib.loads(node.config.read_text())
    assert len(template["edge"]["client_id"]) == 36
    template["edge"]["client_id"] = ""
    assert template == tomllib.loads(SAMPLE.read_text())


def test_pairs_once_and_keeps_the_link(node, stand_in):
    node.start()
    stand_in.registered_link()
    assert tomllib.loads(node.config.read_text())["server"]["token"] == "edgedev-1"
    assert node.config.stat().st_mode & 0o777 == 0o600
    # The database holds the text of the user's documents.
    assert (node.directory / "data" / "edge.db").stat().st_mode & 0o777 == 0o600
    assert node.stop() == 0

    node.start()
    stand_in.registered_link().drop()
    link = stand_in.registered_link()
    assert [activation["activation_code"] for activation in stand_in.activations] == ["CODE"]

    stand_in.token = "another"
    link.drop()
    link = stand_in.registered_link()
    assert len(stand_in.activations) == 2
    link.execute("t1", "status_report")
    assert link.next()["status"] == "success"
    assert node.query("SELECT task_id, status FROM task_records") == [("t1", "success")]
    assert node.stop() == 0
    assert node.query("SELECT conn_status FROM client_state") == [("disconnected",)]


def test_names_at_start_what_its_file_holds_that_it_does_not_take(node):
    node.pair(f"ws://127.0.0.1:{free_port()}", "CODE")
    text = re.sub(r"(?m)^  heartbeat_interval = .*", "  heartbeat_interval = 30\n  base_ur1 = 'x'",
                  node.config.read_text())
    node.config.write_text(text + "\n[serve]\n  port = 1\n")
    node.start()
    said = eventually(lambda: "skerrit is running" in node.console() and node.console())
    assert node.process.poll() is None, said
    # One line each, and the node runs on.
    assert [line.partition(" > ")[2] for line in said.splitlines() if " > config: " in line] == [
        "config: server.heartbeat_interval: 30 is taken as 30 nanoseconds; write a duration such "
        "as \"30s\" file=configs/config.toml",
        "config: serve: no such section; did you mean server? file=configs/config.toml",
        "config: server.base_ur1: no such key; did you mean server.base_url? "
        "file=configs/config.toml",
    ], said
    assert node.stop() == 0


def write_documents(folder):
    """Gives the clean text of each."""
    pdfmetrics.registerFont(cidfonts.UnicodeCIDFont("STSong-Light"))
    pdf = canvas.Canvas(str(folder / "报告.pdf"))
    pdf.drawString(72, 720, "First page")
    pdf.showPage()
    pdf.setFont("STSong-Light", 12)
    pdf.drawString(72, 720, "第二页")
    pdf.save()

    word = docx.Document()
    word.add_heading("计划")
    word.add_paragraph("Plain ").add_run("and bold").bold = True
    word.save(folder / "plan.docx")

    book = openpyxl.Workbook()
    book.active.append(["名称", "count"])
    book.active.append(["tea", 12.5])
    book.create_sheet().append(["second sheet"])
    book.save(folder / "stock.xlsx")

    (folder / "notes.md").write_bytes(b"# Notes \r\n\r\n\r\nend")
    (folder / "old.txt").write_bytes("旧文件".encode("gbk"))
    return {
        "报告.pdf": "First page\n\n第二页",
        "plan.docx": "计划\nPlain and bold",
        "stock.xlsx": "名称\tcount\ntea\t12.5",
        "notes.md": "# Notes\n\nend",
        "old.txt": "旧文件",
    }


def test_delivers_documents_made_by_other_programs(node, stand_in):
    node.start()
    stand_in.registered_link()
    texts = write_documents(node.docs)
    delivered = "SELECT id FROM scan_files WHERE status = 'uploaded' AND server_doc_id != ''"
    eventually(lambda: len(node.query(delivered)) == len(texts))

    for upload in stand_in.uploads:
        path = pathlib.Path(upload["file_path"].decode())
        assert upload["file"] == path.read_bytes()
        assert upload["file_hash"].decode() == hashlib.sha256(upload["file"]).hexdigest()
        assert json.loads(upload["meta"])["clean_text"] == texts.pop(path.name)
    assert not texts


def test_recovers_from_a_kill(node, stand_in):
    stand_in.answering.clear()
    (node.docs / "a.txt").write_text("precious")
    node.start()
    stand_in.registered_link().execute("t1", "scan_and_upload")
    eventually(lambda: len(stand_in.uploads) == 2)
    node.stop(signal.SIGKILL)
    assert node.query("SELECT status FROM scan_files") == [("uploading",)]

    stand_in.answering.set()
    node.start()
    link = stand_in.registered_link()
    link.execute("t1", "scan_and_upload")
    answer = link.next()
    assert answer["status"] == "failed"
    assert answer["error"] == "interrupted: client restart during execution (startup sweep)"
    eventually(lambda: node.query("SELECT status FROM scan_files") == [("uploaded",)])
    assert len(stand_in.uploads) == 3


def test_works_with_the_real_engine(node, engine):
    engine.settings["platform"] |= {"edge_activation_code": "CODE", "edge_token": "shared-token"}
    engine.start()
    node.pair(engine.url.replace("http", "ws"), "CODE")
    node.start()
    (node.docs / "周报.md").write_text("# 周报\n本周完成了对账。")

    documents = "SELECT client_id, file_name, clean_text FROM edge_documents"
    [(client_id, name, text)] = eventually(lambda: engine.database.query(documents))
    assert name == "周报.md" and "本周完成了对账。" in text

    # A queued command is delivered when the node registers again, which it does by itself.
    assert engine.stop() == 0
    engine.database.query(
        "INSERT INTO edge_commands (command_id, client_id, command, payload) VALUES (%s, %s, %s, %s)",
        "c1", client_id, "file_process", json.dumps({"path": str(node.docs / "周报.md")}),
    )
    engine.start()
    finished = "SELECT status, result FROM edge_commands WHERE done_at IS NOT NULL"
    [(status, result)] = eventually(lambda: engine.database.query(finished))
    assert status == "done" and "本周完成了对账。" in result
    assert node.stop() == 0


def form(fields):
    """A multipart form of `fields`, raw bytes each, and its content type."""
    head = b'--b0\r\nContent-Disposition: form-data; name="%s"\r\n\r\n'
    parts = [head % name.encode() + value + b"\r\n" for name, value in fields.items()]
    return b"".join(parts) + b"--b0--\r\n", "multipart/form-data; boundary=b0"


def test_a_long_upload_field_is_refused_within_a_bound(engine):
    """A field longer than any the upload takes, and a meta whose clean text is 26 MB of bytes
    that are no UTF-8, read as 78 MB, cost the engine no more than a bound of their body."""
    engine.settings["platform"] |= {"edge_activation_code": "CODE", "edge_token": "shared-token"}
    start(engine)
    cases = [
        ({"file_path": b"/docs/a.md", "meta": b'{"clean_text": "' + b"\xff" * (26 * MB) + b'"}'},
         (400, 1001, "clean_text 超过大小上限 2 MB")),
        ({"file_path": b"a" * (78 * MB), "meta": b'{"clean_text": "x"}'},
         (400, 1001, "file 字段读取失败")),
    ]
    for fields, expected in cases:
        body, content_type = form(fields)
        headers = {"Content-Type": content_type, "Authorization": "Bearer shared-token"}
        answer, rise = post_measured(engine, "/edge/upload", body, headers=headers)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == expected
        assert rise < bound(body), (expected, rise // MB)
    assert engine.database.query("SELECT count(*) FROM edge_documents") == [(0,)]
