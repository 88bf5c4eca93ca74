"""A private PostgreSQL cluster that lives in a directory and listens on loopback."""

import contextlib
import os
import shutil
import socket
import subprocess

USER = "loomworks"


def free_port():
    with socket.socket() as probe:
        probe.bind(("", 0))
        return probe.getsockname()[1]


class Cluster(contextlib.AbstractContextManager):
    """Runs inside a `with` block. The first use creates it."""

    def __init__(self, directory, password):
        self.directory, self.password, self.port = directory, password, free_port()
        self.tools = subprocess.check_output(["pg_config", "--bindir"], text=True).strip()
        self.account = "postgres" if os.geteuid() == 0 else None  # It refuses to run as root.

    def __enter__(self):
        if not (self.directory / "PG_VERSION").exists():
            self._create()
        options = f"-p {self.port} -c listen_addresses=127.0.0.1 -c unix_socket_directories="
        self._run("pg_ctl", "start", "-w", "-l", self.directory / "server.log", "-o", options)
        return self

    def __exit__(self, *_):
        self._run("pg_ctl", "stop", "-m", "fast")

    def database(self, name):
        """Creates it if it is missing, and gives a program's `database` section."""
        if not self._run("psql", "-Atc", f"SELECT 1 FROM pg_database WHERE datname = '{name}'"):
            self._run("createdb", name)
        login = {"user": USER, "password": self.password, "name": name}
        return {"host": "127.0.0.1", "port": self.port} | login

    def _create(self):
        self.directory.mkdir(mode=0o700, exist_ok=True)
        password_file = self.directory.with_suffix(".password")
        password_file.touch(mode=0o600)
        password_file.write_text(self.password)
        for path in (self.directory, password_file) if self.account else ():
            shutil.chown(path, self.account)
        try:
            self._run("initdb", "-U", USER, "-A", "scram-sha-256", "--pwfile", password_file,
                      "-E", "UTF8", "--locale=C.UTF-8")
        finally:
            password_file.unlink()

    def _run(self, tool, *arguments):
        place = {"PGDATA": str(self.directory), "PGHOST": "127.0.0.1", "PGPORT": str(self.port)}
        login = {"PGUSER": USER, "PGPASSWORD": self.password, "PGDATABASE": "postgres"}
        return subprocess.check_output(
            [f"{self.tools}/{tool}", *arguments], env=place | login, user=self.account, cwd="/"
        )
