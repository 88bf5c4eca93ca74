"""A database cluster, the platform and one project's engine, founded through the public API."""

import contextlib
import hashlib
import hmac
import itertools
import os
import pathlib
import re
import subprocess
import time

import requests

import billing
from owner import Owner
from postgres import USER, Cluster, free_port
from servers import Program, new_secret

_sequence = itertools.count()


def sign(secret, *lines):
    return hmac.new(secret.encode(), b"\n".join(lines), hashlib.sha256).hexdigest()


class Stack(contextlib.ExitStack):
    """Runs inside a `with` block; everything it started stops at its end."""

    def __init__(self, root, programs, engine_settings=None):
        super().__init__()
        self.root, self.programs = pathlib.Path(root), pathlib.Path(programs)
        self.engine_settings = engine_settings or {}
        self.password = new_secret()
        self.numbers = itertools.count()  # makes bodies unique

    def __enter__(self):
        super().__enter__()
        try:
            return self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        self.cluster = self.enter_context(Cluster(self.root / "postgres", self.password, free_port()))
        engine_port = free_port()
        self.platform = Program(self.programs / "platform", self.root / "platform", {
            "database": self.cluster.database("platform", new_secret()),
            "jwt": {"secret": new_secret()},
            "corvane_forward": {"trusted_instance_hosts": [f"127.0.0.1:{engine_port}"]},
        })
        self.platform.start()
        self.callback(self.platform.stop)
        self.owner = Owner(self.platform.url, "bench@example.com", new_secret())
        self.project = str(self.owner.found_project(engine_port))
        link = self.owner.engine_settings(self.project)
        self.secret = link["hmac_secret"]
        settings = dict(self.engine_settings)
        settings["platform"] = {"project_key": new_secret()} | link | settings.get("platform", {})
        settings["database"] = self.cluster.database("engine", new_secret())
        home = self.root / "engine"
        settings["agent"] = {"kestrix_binary": str(billing.agent(home)),
                             "kestrix_work_dir": str(home / "work"),
                             # Beside any other engine of the host, such as those of tests,
                             # with host users of its own, whose processes they do not count.
                             "project_user_claims": str(home / "project-users"),
                             "project_uid_base": 2_100_000_000}
        settings["agent"] |= self.engine_settings.get("agent", {})
        self.engine = Program(self.programs / "corvane", home, settings, port=engine_port,
                              environment={"HOME": str(home)})
        self.engine.start()
        self.callback(self.engine.stop)
        self.owner.open_project(self.project)
        return self

    # Signed calls straight to the engine, as the platform makes them.

    def signed_headers(self, body=b"", timestamp=None, company=None):
        """`company`, when given, is signed as the caller's company."""
        timestamp = timestamp or str(time.time_ns() // 1_000_000 + next(_sequence) % 100_000)
        identity = f"user=42;channel=human;admin=0;pid={self.project}"
        headers = {"X-Project-ID": self.project, "X-User-ID": "42"}
        if company:
            identity += f";company={company}"
            headers["X-Company-ID"] = company
        return headers | {
            "X-Timestamp": timestamp,
            "X-Signature": sign(self.secret, timestamp.encode(), identity.encode(), body),
        }

    def engine_call(self, method, path, body=None, company=None):
        data = b"" if body is None else requests.models.complexjson.dumps(body).encode()
        headers = self.signed_headers(data, company=company) | {"Content-Type": "application/json"}
        answer = requests.request(method, self.engine.url + "/api/v1" + path, data=data or None,
                                  headers=headers, timeout=60)
        envelope = answer.json()
        if envelope.get("code") != 0:
            raise RuntimeError(f"{method} {path}: {envelope}")
        return envelope.get("data")

    def bearer(self):
        return {"Authorization": f"Bearer {self.owner.token}"}

    # The database, for references measured beside the engine.

    def database_environment(self):
        return os.environ | {"PGHOST": "127.0.0.1", "PGPORT": str(self.cluster.port),
                             "PGUSER": USER, "PGPASSWORD": self.password}

    def psql(self, sql, database="engine"):
        # On standard input, which takes a script of any length.
        return subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-d", database],
                              input=sql, check=True, capture_output=True, text=True,
                              env=self.database_environment()).stdout

    def statements_of(self, call, touching):
        """The SQL statements that the engine sends while `call` runs, with their parameters
        written in, in order: the transactions and lone statements that name `touching`, so that
        what the engine does meanwhile for itself stays out."""
        log = self.cluster.directory / "server.log"
        self.psql("ALTER SYSTEM SET log_line_prefix = '@%d|%p|'", "postgres")
        self.psql("ALTER SYSTEM SET log_statement = 'all'", "postgres")
        self.psql("SELECT pg_reload_conf()", "postgres")
        time.sleep(1)  # each connection takes the settings up at its next wait
        start = log.stat().st_size
        try:
            call()
            time.sleep(0.5)
        finally:
            self.psql("ALTER SYSTEM RESET log_statement", "postgres")
            self.psql("ALTER SYSTEM RESET log_line_prefix", "postgres")
            self.psql("SELECT pg_reload_conf()", "postgres")
        with open(log, errors="replace") as file:
            file.seek(start)
            return _statements(file.read(), "engine", touching)


def _statements(text, database, touching):
    records = []
    for line in text.splitlines():
        if line.startswith("@"):
            records.append(line)
        elif records:
            records[-1] += "\n" + line
    statements = []  # (connection, text), in the order they ran
    last = {}  # each connection's latest statement, which its parameters follow
    for record in records:
        found = re.match(r"@([^|]*)\|(\d+)\|(LOG|DETAIL):\s+(.*)", record, re.S)
        if not found or found.group(1) != database:
            continue
        connection, kind, text = found.group(2), found.group(3), found.group(4)
        if kind == "LOG":
            sql = re.match(r"(?:execute [^:]*|statement): (.*)", text, re.S)
            if sql:
                last[connection] = len(statements)
                statements.append((connection, sql.group(1).strip()))
        elif text.startswith("parameters:") and connection in last:
            values = dict(re.findall(r"\$(\d+) = ('(?:[^']|'')*'|NULL)", text))
            index = last[connection]
            statements[index] = (connection, re.sub(
                r"\$(\d+)\b", lambda m: values.get(m.group(1), m.group(0)), statements[index][1]))
    # A transaction, or a statement outside one, is kept when it names `touching`: the engine's
    # own writes on the same connection meanwhile (a bill of an earlier call) stay out.
    units, open_unit = [], {}
    for index, (connection, sql) in enumerate(statements):
        word = sql.split(None, 1)[0].upper() if sql.split() else ""
        if connection in open_unit:
            units.append(open_unit[connection])
            if word in ("COMMIT", "ROLLBACK", "END"):
                del open_unit[connection]
        else:
            units.append(index)
            if word in ("BEGIN", "START"):
                open_unit[connection] = index
    chosen = {unit for unit, (_, sql) in zip(units, statements) if touching in sql}
    return [sql for unit, (_, sql) in zip(units, statements) if unit in chosen]
