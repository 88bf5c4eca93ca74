"""Runs the edge node as its user would, and stands in for the engine that it pairs with."""

import base64
import email
import email.policy
import hashlib
import http.server
import json
import os
import queue
import re
import signal
import socket
import sqlite3
import subprocess
import threading

import websocket

from programs import BIN


class Node:
    """`skerrit`, working in a directory of its own, with the folder `docs` to watch."""

    def __init__(self, directory):
        self.directory, self.process = directory, None
        self.config, self.docs = directory / "configs" / "config.toml", directory / "文档"
        self.docs.mkdir(parents=True)
        self.options = {"cwd": directory, "env": os.environ | {"HOME": str(directory)}}

    @staticmethod
    def native(path):
        """The path as the program spells it."""
        return str(path)

    def command(self, *arguments):
        return [BIN / "skerrit", *arguments]

    def run(self, *arguments):
        command = self.command(*arguments)
        return subprocess.run(command, capture_output=True, text=True, timeout=60, **self.options)

    def pair(self, url, code, **settings):
        """Writes the template, fills in keys by their bare names and stores the code."""
        self.run("-init").check_returncode()
        quick = {"debounce_interval": "100ms", "reconnect_initial_delay": "50ms", "max_retries": 0}
        text = self.config.read_text()
        wanted = quick | {"base_url": url, "watch_dirs": [self.native(self.docs)]} | settings
        for key, value in wanted.items():
            text = re.sub(rf"(?m)^  {key} = .*", lambda _: f"  {key} = {json.dumps(value)}", text)
        self.config.write_text(text)
        self.run("-activate", code).check_returncode()

    def start(self):
        with open(self.directory / "console.log", "a") as console:
            self.process = subprocess.Popen(
                self.command(), stdout=console, stderr=console, **self.options
            )

    def console(self):
        return (self.directory / "console.log").read_text(errors="replace")

    def logs(self):
        """All that the program wrote to its console and its log files."""
        return "".join(path.read_text(errors="replace") for path in self.directory.rglob("*.log"))

    def stop(self, how=signal.SIGTERM):
        self.process.send_signal(how)
        return self.process.wait(timeout=10)

    def query(self, sql):
        connection = sqlite3.connect(self.directory / "data" / "edge.db")
        try:
            return connection.execute(sql).fetchall()
        finally:
            connection.close()

    def dispose(self):
        if self.process and self.process.poll() is None:
            self.stop(signal.SIGKILL)


class WindowsNode(Node):
    """`skerrit.exe`, the Windows build, run by Wine on the file system as drive Z:."""

    PROGRAM = os.environ.get("LOOM_WINDOWS_NODE")

    def __init__(self, directory):
        super().__init__(directory)
        prefix = os.environ.get("LOOM_WINEPREFIX", str(directory.parent / "wine"))
        self.options["env"] |= {"WINEPREFIX": prefix, "WINEDEBUG": "-all"}

    @staticmethod
    def native(path):
        return "Z:" + str(path).replace("/", "\\")

    def command(self, *arguments):
        return ["wine", self.PROGRAM, *arguments]

    def stop(self, how=signal.SIGINT):
        """Wine passes an interrupt to the program as Ctrl+C, which is how Windows asks it to stop."""
        return super().stop(how)


class Link:
    """The engine's end of one WebSocket."""

    def __init__(self, connection):
        self.connection, self.messages = connection, queue.Queue()

    def next(self):
        return self.messages.get(timeout=60)

    def execute(self, task_id, command, **payload):
        message = {"type": "execute", "task_id": task_id, "command": command, "payload": payload}
        frame = websocket.ABNF(1, 0, 0, 0, websocket.ABNF.OPCODE_TEXT, 0, json.dumps(message).encode())
        self.connection.sendall(frame.format())

    def drop(self):
        self.connection.shutdown(socket.SHUT_RDWR)


class EngineHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        assert self.path == "/ws/edge"
        if not self._authorized():
            return
        key = self.headers["Sec-WebSocket-Key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        accept = base64.b64encode(hashlib.sha1(key.encode()).digest()).decode()
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.close_connection = True
        link, reader = Link(self.connection), websocket.WebSocket()
        reader.sock = self.connection
        self.server.links.put(link)
        try:
            while True:
                link.messages.put(json.loads(reader.recv()))
        except (OSError, websocket.WebSocketException):
            pass

    def do_POST(self):
        engine, body = self.server, self.rfile.read(int(self.headers["Content-Length"]))
        if self.path == "/api/v1/edge/register":
            engine.activations.append(json.loads(body))
            engine.token = f"edgedev-{len(engine.activations)}"
            self._answer(200, {"code": 0, "data": {"token": engine.token}})
        elif self._authorized():
            head = f"Content-Type: {self.headers['Content-Type']}\r\n\r\n".encode()
            parts = email.message_from_bytes(head + body, policy=email.policy.HTTP).iter_parts()
            name = lambda part: part.get_param("name", header="content-disposition")
            engine.uploads.append({name(part): part.get_payload(decode=True) for part in parts})
            engine.answering.wait()
            self._answer(200, {"code": 0, "data": {"doc_id": "edgedoc-1"}})

    def _authorized(self):
        accepted = self.headers["Authorization"] == f"Bearer {self.server.token}"
        if not accepted:
            self._answer(401, {})
        return accepted

    def _answer(self, status, body):
        encoded = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(encoded)))
        self.end_headers()
        self.wfile.write(encoded)


class StandInEngine(http.server.ThreadingHTTPServer):
    """Activates any device. Uploads are noted at once, and answered while `answering` is set."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), EngineHandler)
        self.url = f"ws://127.0.0.1:{self.server_port}"
        self.token, self.activations, self.uploads = None, [], []
        self.links, self.answering = queue.Queue(), threading.Event()
        self.answering.set()
        threading.Thread(target=self.serve_forever).start()

    def registered_link(self):
        link = self.links.get(timeout=60)
        assert link.next()["payload"]["client_id"] == self.activations[-1]["client_id"]
        return link

    def dispose(self):
        self.answering.set()
        self.shutdown()
        self.server_close()
