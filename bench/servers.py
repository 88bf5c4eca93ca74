"""The measured servers and their references, each on a free loopback port in a folder of its own."""

import contextlib
import os
import pathlib
import secrets
import socket
import subprocess
import sys
import time

import requests
import yaml

from postgres import free_port


def healthy(url):
    try:
        return requests.get(f"{url}/health", timeout=5).ok
    except requests.RequestException:
        return False


class Program:
    """`corvane` or `platform` with a configuration file; default logging, as an operator runs it."""

    def __init__(self, binary, directory, settings, port=None, environment=None):
        self.binary, self.directory, self.process = binary, directory, None
        self.environment = os.environ | (environment or {})
        self.port = port or free_port()
        self.settings = {"server": {"port": self.port}} | settings
        directory.mkdir(parents=True, exist_ok=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self, limit=120):
        """Gives the seconds from launch until it answers /health."""
        (self.directory / "config.yaml").write_text(yaml.safe_dump(self.settings))
        started = time.monotonic()
        with open(self.directory / "console.log", "a") as console:
            self.process = subprocess.Popen(
                [self.binary, "-config", "config.yaml"], cwd=self.directory, env=self.environment,
                stdin=subprocess.DEVNULL, stdout=console, stderr=console)
        while not healthy(self.url):
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.binary.name} stopped; see {console.name}")
            if time.monotonic() - started > limit:
                raise RuntimeError(f"{self.binary.name} did not become healthy")
            time.sleep(0.005)
        return time.monotonic() - started

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Nginx:
    """Answers every request with a fixed JSON body, like the platform's /health."""

    def __init__(self, directory, body):
        self.directory, self.port, self.process = directory, free_port(), None
        directory.mkdir(parents=True, exist_ok=True)
        (directory / "logs").mkdir(exist_ok=True)
        escaped = body.replace("\\", "\\\\").replace("'", "\\'")
        (directory / "nginx.conf").write_text(f"""
worker_processes auto;
pid {directory}/nginx.pid;
error_log {directory}/logs/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log {directory}/logs/access.log;
  client_body_temp_path {directory}/body;
  proxy_temp_path {directory}/proxy;
  fastcgi_temp_path {directory}/fastcgi;
  uwsgi_temp_path {directory}/uwsgi;
  scgi_temp_path {directory}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    location / {{ default_type application/json; return 200 '{escaped}'; }}
  }}
}}
""")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self):
        command = ["nginx", "-p", str(self.directory), "-c", str(self.directory / "nginx.conf"),
                   "-g", "daemon off;"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL)
        while not healthy(self.url):
            if self.process.poll() is not None:
                raise RuntimeError("nginx did not start")
            time.sleep(0.05)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)


class Model(contextlib.AbstractContextManager):
    """The slow streaming chat service of model.py, in several processes that share one port."""

    PROCESSES = 4

    def __init__(self, deltas, interval):
        self.port = free_port()
        script = pathlib.Path(__file__).with_name("model.py")
        self.processes = [
            subprocess.Popen([sys.executable, "-B", script, str(self.port), str(deltas),
                              str(interval)], stdin=subprocess.DEVNULL)
            for _ in range(self.PROCESSES)]
        for _ in range(200):
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port)):
                time.sleep(0.5)  # the others bind as quickly as the first
                return
            time.sleep(0.05)
        self.__exit__()
        raise RuntimeError("the stand-in model did not start")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def __exit__(self, *_):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            process.wait(timeout=30)


def new_secret():
    return secrets.token_hex(16)


def folder(root, name):
    path = pathlib.Path(root) / name
    path.mkdir(parents=True, exist_ok=True)
    return path
