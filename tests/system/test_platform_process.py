"""The platform as a process, and its tokens as an independent library reads and forges them."""

import socket

import jwt
import requests
import websocket

from programs import eventually, free_port

ANN = {"email": "ann@example.com", "password": "secret1", "name": "Ann"}


def log_in(url):
    requests.post(f"{url}/api/v1/auth/register", json=ANN, timeout=30)
    return requests.post(f"{url}/api/v1/auth/login", json=ANN, timeout=30).json()["data"]


def test_the_version_needs_no_secret_and_serving_does(platform):
    del platform.settings["jwt"]
    assert platform.run("-version") == 0
    assert platform.console() == "loomworks platform dev (commit=none build=unknown)\n"
    assert platform.run() == 1
    assert "load config failed" in platform.console()
    assert "database connected" not in platform.console()


def test_the_environment_overrides_the_port(platform):
    with socket.create_server(("", 0)) as taken:
        platform.environment["QV_SERVER_PORT"] = str(taken.getsockname()[1])
        assert platform.run() == 1
    assert "http server failed" in platform.console()


def test_it_migrates_stops_and_restarts(platform):
    platform.start()
    assert requests.get(f"{platform.url}/health", timeout=30).json() == {"status": "ok"}
    tables = platform.database.query("SELECT 1 FROM pg_tables WHERE schemaname = 'public'")
    assert len(tables) == 22
    token = log_in(platform.url)["access_token"]
    assert platform.stop() == 0
    assert "server exited" in platform.console()

    platform.start()
    assert requests.get(f"{platform.url}/api/v1/auth/me?token={token}", timeout=30).ok
    assert "42P10" not in platform.console()


def test_tokens_are_standard_and_only_hmac_signatures_pass(platform):
    secret = platform.settings["jwt"]["secret"]
    token = log_in(platform.start().url)["access_token"]
    claims = jwt.decode(token, secret, algorithms=["HS256"], issuer="loomworks")
    assert (claims["sub"], claims["exp"] - claims["iat"]) == ("access", 7200)

    def me(key, algorithm, **changes):
        headers = {"Authorization": "Bearer " + jwt.encode(claims | changes, key, algorithm)}
        return requests.get(f"{platform.url}/api/v1/auth/me", headers=headers, timeout=30).json()

    assert me(secret, "HS384")["code"] == 0
    assert me(secret, "HS512", is_super_admin=True)["data"]["is_super_admin"] is False
    assert me(None, "none")["code"] == 2001
    assert me("another secret", "HS256")["code"] == 2001
    assert me(secret, "HS256", nbf=claims["exp"])["code"] == 2001
    assert me(secret, "HS256", user_id=999)["code"] == 2001


def test_the_web_port_serves_the_front_end_and_stops_with_a_socket_open(platform):
    (platform.directory / "web").mkdir()
    (platform.directory / "web" / "index.html").write_text("entry")
    port = free_port()
    platform.settings["server"] |= {"web_port": port, "static_dir": str(platform.directory / "web")}
    platform.start()
    eventually(lambda: "web static proxy listening" in platform.console())

    assert requests.get(f"http://127.0.0.1:{port}/some/page", timeout=30).text == "entry"
    token = log_in(f"http://127.0.0.1:{port}")["access_token"]
    browser = websocket.create_connection(f"ws://127.0.0.1:{port}/ws?token={token}", timeout=30)
    assert browser.getstatus() == 101
    assert platform.stop() == 0
    assert "forced to shutdown" not in platform.console()


def test_an_oversized_message_ends_its_socket(platform):
    token = log_in(platform.start().url)["access_token"]
    address = platform.url.replace("http", "ws")
    browser = websocket.create_connection(f"{address}/ws?token={token}", timeout=30)
    browser.send("x" * 5000)
    eventually(lambda: "ws client disconnected" in platform.console(), limit=20)
