"""What takes the place of a language model and of the coding agent when there are none."""

import http.server
import json
import pathlib
import threading

CODING_AGENT = str(pathlib.Path(__file__).resolve().with_name("coding-agent"))
# The model key of the stand-in's settings, by which a later run knows them as ours.
STAND_IN = "stand-in"

VERDICT = json.dumps({"verdict": "pass", "score": 5, "report": "（替身）验收通过"})
USAGE = {"prompt_tokens": 1000, "completion_tokens": 100, "total_tokens": 1100}


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        if not self.path.endswith("/chat/completions"):
            return self.send_error(404)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        choice = {"index": 0, "delta": {"content": VERDICT}, "finish_reason": "stop"}
        for event in (json.dumps({"choices": [choice], "usage": USAGE}), "[DONE]"):
            self.wfile.write(f"data: {event}\n\n".encode())

    def log_message(self, *_):
        pass


class Model(http.server.ThreadingHTTPServer):
    """A chat service on loopback. Whatever it is asked, it says that the work passes."""

    def __init__(self, port=0):
        super().__init__(("127.0.0.1", port), _Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @staticmethod
    def settings_at(port):
        """The engine's `llm` section for a stand-in on `port`."""
        return {"deepseek": {"api_key": STAND_IN, "base_url": f"http://127.0.0.1:{port}"}}

    def settings(self):
        return self.settings_at(self.server_port)

    def handle_error(self, *_):
        """A caller may leave at any moment."""
