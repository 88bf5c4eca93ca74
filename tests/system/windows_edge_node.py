"""The Windows build of the edge node, run by Wine against the real engine.

Its name keeps it out of the Linux run: scripts/test-windows builds skerrit.exe and names this file.
"""

import json

import pytest

from edge_node import WindowsNode
from programs import eventually
from test_edge_node import write_documents


@pytest.fixture
def windows_node(tmp_path):
    assert WindowsNode.PROGRAM, "LOOM_WINDOWS_NODE names no skerrit.exe"
    program = WindowsNode(tmp_path / "node")
    yield program
    program.dispose()


def test_windows_node_with_the_real_engine(windows_node, engine):
    node = windows_node
    engine.settings["platform"] |= {"edge_activation_code": "CODE", "edge_token": "shared-token"}
    engine.start()
    texts = write_documents(node.docs)
    node.pair(engine.url.replace("http", "ws"), "CODE")
    node.start()

    documents = "SELECT client_id, file_name, clean_text FROM edge_documents ORDER BY file_name"
    rows = eventually(lambda: len(engine.database.query(documents)) == len(texts) and engine.database.query(documents))
    assert {name: text for _, name, text in rows} == texts
    client_id = rows[0][0]

    # A file that arrives while the node runs is noticed and delivered too.
    (node.docs / "周报.md").write_text("# 周报\n本周完成了对账。")
    named = "SELECT clean_text FROM edge_documents WHERE file_name = %s"
    [(text,)] = eventually(lambda: engine.database.query(named, "周报.md"))
    assert text == "# 周报\n本周完成了对账。"

    # A queued command is delivered when the node registers again, which it does by itself.
    assert engine.stop() == 0
    payload = {"path": node.native(node.docs / "周报.md")}
    engine.database.query(
        "INSERT INTO edge_commands (command_id, client_id, command, payload) VALUES (%s, %s, %s, %s)",
        "c1", client_id, "file_process", json.dumps(payload),
    )
    engine.start()
    finished = "SELECT status, result FROM edge_commands WHERE done_at IS NOT NULL"
    [(status, result)] = eventually(lambda: engine.database.query(finished))
    assert status == "done" and "本周完成了对账。" in result
    assert node.stop() == 0
