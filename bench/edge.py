"""The edge node, paired with the engine, recording a folder of small files."""

import json
import os
import pathlib
import re
import sqlite3
import subprocess
import time

import process

ACTIVATION_CODE = "BENCH-CODE"


class Node:
    """`skerrit` in a folder of its own, watching `docs`."""

    def __init__(self, binary, directory):
        self.binary, self.directory, self.process = binary, pathlib.Path(directory), None
        self.docs = self.directory / "docs"
        self.docs.mkdir(parents=True)
        self.environment = os.environ | {"HOME": str(self.directory)}

    def _run(self, *arguments):
        subprocess.run([self.binary, *arguments], cwd=self.directory, env=self.environment,
                       check=True, capture_output=True, timeout=60)

    def pair(self, engine_url):
        self._run("-init")
        config = self.directory / "configs" / "config.toml"
        wanted = {"base_url": engine_url.replace("http", "ws"), "watch_dirs": [str(self.docs)],
                  "debounce_interval": "100ms", "enable_systray": False}
        text = config.read_text()
        for key, value in wanted.items():
            text = re.sub(rf"(?m)^  {key} = .*", lambda _: f"  {key} = {json.dumps(value)}", text)
        config.write_text(text)
        self._run("-activate", ACTIVATION_CODE)

    def recorded(self):
        path = self.directory / "data" / "edge.db"
        if not path.exists():
            return 0
        try:
            connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)
            try:
                return connection.execute("SELECT COUNT(*) FROM scan_files").fetchone()[0]
            finally:
                connection.close()
        except sqlite3.OperationalError:
            return 0

    def record(self, count, limit=300):
        """Writes `count` small files, starts the node and gives the seconds until it has recorded
        them all, and its peak memory in MB."""
        for number in range(count):
            (self.docs / f"note-{number:05}.txt").write_text(f"第 {number} 号笔记：本周完成了对账。\n")
        started = time.monotonic()
        self.process = subprocess.Popen([self.binary], cwd=self.directory, env=self.environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        peak = 0.0
        try:
            while self.recorded() < count:
                if self.process.poll() is not None:
                    raise RuntimeError("the edge node stopped")
                if time.monotonic() - started > limit:
                    raise RuntimeError(f"the edge node recorded {self.recorded()} of {count}")
                peak = max(peak, process.usage(self.process.pid)["peak_mb"])
                time.sleep(0.02)
            seconds = time.monotonic() - started
            return seconds, max(peak, process.usage(self.process.pid)["peak_mb"])
        finally:
            self.process.terminate()
            self.process.wait(timeout=30)
