"""The browser tool's script, driving the real headless Chromium against a page on loopback."""

import http.server
import json
import pathlib
import subprocess
import threading

import pytest

from programs import free_port

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "browser-tool.js"
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>茶馆</title></head>
<body><p>今日绿茶</p><script>document.body.append("脚本写的字")</script>
<a href="/menu">菜单</a><a href="mailto:x@example.com">信</a></body></html>"""


@pytest.fixture(scope="module")
def site():
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = PAGE.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    thread = threading.Thread(target=server.serve_forever)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}/"
    server.shutdown()
    thread.join()


def browse(*args):
    run = subprocess.run(["node", str(SCRIPT), *args], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_reads_a_rendered_page_its_links_and_a_screenshot(site, tmp_path):
    assert browse("check") == {"ok": True}

    page = browse("navigate", f"--url={site}")
    assert (page["ok"], page["title"], page["url"]) == (True, "茶馆", site)
    assert "今日绿茶" in page["content"] and "脚本写的字" in page["content"]

    extracted = browse("extract", f"--url={site}")
    assert extracted["links"] == [{"text": "菜单", "href": site + "menu"}]
    assert "今日绿茶" in extracted["text"]

    image = tmp_path / "shot.png"
    shot = browse("screenshot", f"--url={site}", f"--output={image}")
    assert shot["screenshot_path"] == str(image)
    assert image.read_bytes().startswith(b"\x89PNG")


def test_reports_failures_as_its_reply():
    assert browse("bogus") == {"ok": False, "error": "unknown action: bogus"}
    closed = browse("navigate", f"--url=http://127.0.0.1:{free_port()}/")
    assert closed["ok"] is False and "ERR_CONNECTION_REFUSED" in closed["error"]
