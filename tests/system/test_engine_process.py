"""The engine as a process: its command line, start, stop and log."""

import json
import pathlib
import signal
import socket
import time

import pytest
import requests
import websocket

from programs import eventually, free_port
from signing import Signed, sign


@pytest.mark.parametrize(
    "argument, status, output",
    [
        ("-version", 0, "loomworks corvane dev (commit=none build=unknown)\n"),
        ("-h", 0, "生成 AGENTS.md 到当前目录后退出"),
        ("-nonsense", 2, "显示版本信息"),
    ],
)
def test_flags(engine, argument, status, output):
    assert engine.run(argument) == status
    assert output in engine.console()


def test_a_missing_secret_is_reported(engine):
    del engine.settings["platform"]["hmac_secret"]
    assert engine.run() == 1
    assert engine.console().startswith("load config failed: ")
    assert "hmac_secret" in engine.console()


def test_only_serving_needs_the_database(engine):
    engine.settings["database"]["port"] = free_port()
    assert engine.run("-gen-agents-md") == 0
    assert engine.database.name in (engine.directory / "AGENTS.md").read_text()

    assert engine.run() == 1
    last = engine.log_records()[-1]
    assert (last["level"], last["message"]) == ("fatal", "connect database failed")


def test_the_environment_overrides_the_port_unless_empty(engine):
    with socket.create_server(("", 0)) as taken:
        engine.environment["QX_SERVER_PORT"] = str(taken.getsockname()[1])
        assert engine.run() == 1
    assert engine.log_records()[-1]["message"] == "http server failed"

    engine.environment["QX_SERVER_PORT"] = ""
    assert engine.start().stop() == 0


def test_an_independent_client_subscribes_to_its_own_project_only(engine):
    engine.start()
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")
    headers = dict(requests.Request("GET", engine.url, auth=auth).prepare().headers)
    link = websocket.create_connection(
        engine.url.replace("http", "ws") + "/ws/platform", header=headers, timeout=30
    )
    for channel in ("autoops:8:1", "autoops:7:1"):
        link.send(json.dumps({"op": "subscribe", "channel": channel}))

    def acknowledgement():
        event = json.loads(link.recv())
        return event["type"] == "subscribe_ack" and event

    assert eventually(acknowledgement)["data"]["channel"] == "autoops:7:1"


def test_a_request_in_progress_outlasts_two_stop_signals(engine):
    engine.settings["platform"] |= {"multi_project": True, "project_id": ""}
    engine.start()
    body, timestamp = b'{"project_id":"9"}', str(int(time.time()))
    signature = sign(engine.settings["platform"]["hmac_secret"], timestamp.encode(), body)
    with socket.create_connection(("127.0.0.1", engine.settings["server"]["port"])) as client:
        client.sendall(
            f"POST /api/v1/instance/grants HTTP/1.1\r\nHost: engine\r\nX-Host-Admin: grant\r\n"
            f"X-Timestamp: {timestamp}\r\nX-Signature: {signature}\r\nExpect: 100-continue\r\n"
            f"Content-Length: {len(body)}\r\n\r\n".encode()
        )
        assert client.recv(4096).startswith(b"HTTP/1.1 100")
        engine.process.send_signal(signal.SIGTERM)
        eventually(lambda: "shutting down server..." in engine.console())
        engine.process.send_signal(signal.SIGINT)
        client.sendall(body)
        assert client.recv(4096).startswith(b"HTTP/1.1 200")

    assert engine.process.wait(timeout=60) == 0
    assert engine.log_records()[-1]["message"] == "server exited"
    assert engine.database.query("SELECT project_id FROM instance_project_grants") == [("9",)]


def test_every_documented_signed_route_is_bound_and_refuses_a_stranger(engine):
    listed = (pathlib.Path(__file__).parents[2] / "docs" / "routes" / "engine.txt").read_text()
    routes = listed.split("# Signed.\n")[1].splitlines()
    assert len(routes) == 367
    engine.start()
    assert requests.get(f"{engine.url}/api/v1/unknown", timeout=30).status_code == 404

    def refuses(method, path):
        return requests.request(method, engine.url + path, timeout=30).status_code == 401

    assert [route for route in routes if not refuses(*route.split())] == []
