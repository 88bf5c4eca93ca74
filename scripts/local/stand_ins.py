"""What takes the place of a language model and of the coding agent when there are none."""

import hashlib
import http.server
import json
import math
import pathlib
import re
import threading
from xml.sax.saxutils import escape

CODING_AGENT = str(pathlib.Path(__file__).resolve().with_name("coding-agent"))
# The model key of the stand-in's settings, by which a later run knows them as ours.
STAND_IN = "stand-in"

VERDICT = json.dumps({"verdict": "pass", "score": 5, "report": "（替身）验收通过"})
USAGE = {"prompt_tokens": 1000, "completion_tokens": 100, "total_tokens": 1100}
REPLY = "（替身模型）已收到。这是替身的回答，不做真正的工作：设置模型密钥后由真实模型作答。"

# The lines of a review's prompt that show the plan it is to keep.
DEFINITION = re.compile(r"^- (\{.*\})$", re.M)
SLOT = re.compile(r"^- 槽 (\d+): .*\(([^()]*)\)$", re.M)
TASK_FIELDS = ("id", "name", "description", "done_when", "priority", "time_slice_weight",
               "engine_type", "time_limit_sec", "role_id")
# The weight of the part that every text shares. A real model's vectors are never orthogonal for
# texts of one language; this gives the stand-in's the same floor, and what matches ranks above it.
SHARED = 0.3
# A word of letters and digits is one feature; a character of a script without spaces is one.
WORD = re.compile(r"[a-z0-9]+|[^\W\d_a-z]", re.I)


def _texts(body):
    for message in body.get("messages") or []:
        content = message.get("content")
        if isinstance(content, str):
            yield content
        elif isinstance(content, list):
            yield from (part.get("text", "") for part in content if isinstance(part, dict))


def schedule(prompt):
    """The plan a review keeps as it stands: every task that the prompt defines, in its slots."""
    tasks, known = [], set()
    for line in DEFINITION.findall(prompt.split("## 现有任务定义", 1)[-1]):
        try:
            task = json.loads(line)
        except ValueError:
            continue
        if not isinstance(task, dict) or not task.get("id") or task["id"] in known:
            continue
        known.add(task["id"])
        fields = "".join(f"<{name}>{escape(str(task[name]))}</{name}>"
                         for name in TASK_FIELDS if task.get(name) not in (None, ""))
        tasks.append(f"<task>{fields}</task>")
    slots = "".join(f'<slot index="{index}">{escape(task)}</slot>'
                    for index, task in SLOT.findall(prompt) if task in known)
    return f"<schedule><tasks>{''.join(tasks)}</tasks><slots>{slots}</slots></schedule>"


def answer(body):
    """What the stand-in says to a chat call: a plan to a review, a verdict where JSON is asked
    for, and plain text to anything else."""
    text = "\n".join(_texts(body))
    if "<schedule>" in text:
        return schedule(text)
    if body.get("response_format") or "JSON" in text.upper():
        return VERDICT
    return REPLY


def embedding(text, dimensions):
    """A unit vector of the text's words, the same for the same text."""
    vector = [0.0] * dimensions
    for feature in WORD.findall(text.lower()):
        digest = hashlib.blake2b(feature.encode(), digest_size=8).digest()
        vector[1 + int.from_bytes(digest, "little") % (dimensions - 1)] += 1.0
    norm = math.sqrt(sum(value * value for value in vector))
    vector = [value / norm * math.sqrt(1 - SHARED) for value in vector] if norm else vector
    vector[0] = math.sqrt(SHARED) if norm else 1.0
    return vector


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        try:
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])) or b"{}")
        except ValueError:
            return self.send_error(400)
        if self.path.endswith("/embeddings"):
            return self._embeddings(body)
        if not self.path.endswith("/chat/completions"):
            return self.send_error(404)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        choice = {"index": 0, "delta": {"content": answer(body)}, "finish_reason": "stop"}
        for event in (json.dumps({"choices": [choice], "usage": USAGE}), "[DONE]"):
            self.wfile.write(f"data: {event}\n\n".encode())

    def _embeddings(self, body):
        texts = body.get("input") or []
        texts = [texts] if isinstance(texts, str) else texts
        dimensions = body.get("dimensions") or 1024
        data = [{"object": "embedding", "index": index, "embedding": embedding(str(text), dimensions)}
                for index, text in enumerate(texts)]
        tokens = sum(len(str(text)) for text in texts)
        reply = json.dumps({"object": "list", "data": data,
                            "usage": {"prompt_tokens": tokens, "total_tokens": tokens}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *_):
        pass


class Model(http.server.ThreadingHTTPServer):
    """A model service on loopback. A review keeps the plan as it is, a judge passes the work, a
    chat gets a line that says it is a stand-in, and texts get vectors that match by their words."""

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
