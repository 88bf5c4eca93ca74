"""A private PostgreSQL cluster that lives in a directory and listens on loopback."""

import contextlib
import os
import pathlib
import shutil
import socket
import subprocess
import sys

USER = "loomworks"  # The superuser, which no program logs in as.

# Run as the superuser in a program's database. A database from before programs had roles of their
# own was the superuser's: what it holds of theirs becomes the role's.
TAKEN_OVER = """
CREATE EXTENSION IF NOT EXISTS vector;
REVOKE ALL ON DATABASE {role} FROM PUBLIC;
ALTER DATABASE {role} OWNER TO {role};
ALTER SCHEMA public OWNER TO {role};
DO $$
DECLARE
  object record;
BEGIN
  FOR object IN
    SELECT format('ALTER TABLE public.%I OWNER TO {role}', c.relname) AS statement
      FROM pg_class c
     WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f')
       AND pg_get_userbyid(c.relowner) <> '{role}'
       AND NOT EXISTS (SELECT 1 FROM pg_depend d
                        WHERE d.objid = c.oid AND d.deptype IN ('e', 'i', 'a'))
    UNION ALL
    SELECT format('ALTER ROUTINE %s OWNER TO {role}', p.oid::regprocedure)
      FROM pg_proc p
     WHERE p.pronamespace = 'public'::regnamespace AND pg_get_userbyid(p.proowner) <> '{role}'
       AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = p.oid AND d.deptype = 'e')
  LOOP
    EXECUTE object.statement;
  END LOOP;
END
$$;
"""


def free_port(wanted=0):
    """A port that nothing listens on: `wanted` where it is free, else one that the system picks."""
    with socket.socket() as probe:
        # As the server that had it binds it: closed connections of its last run may linger there.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, bool(wanted))
        try:
            probe.bind(("", wanted))
        except OSError:
            probe.bind(("", 0))
        return probe.getsockname()[1]


class Cluster(contextlib.AbstractContextManager):
    """Runs inside a `with` block. The first use creates it."""

    name = "PostgreSQL"

    def __init__(self, directory, password, port):
        self.directory, self.password, self.port = directory, password, port
        self.tools = subprocess.check_output(["pg_config", "--bindir"], text=True).strip()
        self.account = "postgres" if os.geteuid() == 0 else None  # It refuses to run as root.
        self.log = directory / "server.log"
        self.start = 0  # Where its console begins for this run.

    def __enter__(self):
        if not (self.directory / "PG_VERSION").exists():
            self._create()
        options = f"-p {self.port} -c listen_addresses=127.0.0.1 -c unix_socket_directories="
        self.start = self.log.stat().st_size if self.log.exists() else 0
        self._run("pg_ctl", "start", "-w", "-l", self.log, "-o", options,
                  failure=f"the database did not start: see {self.log}")
        return self

    def __exit__(self, *_):
        if not self.stopped():
            self._run("pg_ctl", "stop", "-m", "fast")

    def stopped(self):
        """How the server stopped, or None while it runs."""
        try:
            pid = int((self.directory / "postmaster.pid").read_text().split("\n", 1)[0])
            # A process that ended and was not reaped yet is gone all the same.
            state = pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0]
        except (OSError, ValueError, IndexError):
            return "its server process is gone"
        return "its server process is gone" if state in ("Z", "X") else None

    def database(self, name, password):
        """Gives a program's `database` section: a login role of the same name, which is no
        superuser, owns only this database and alone of the others may connect to it. The first
        use makes them, and the superuser adds the extension that the programs need."""
        found = self._run("psql", "-Atc", f"SELECT 1 FROM pg_roles WHERE rolname = '{name}'")
        verb = "ALTER" if found else "CREATE"
        # From the environment, which no other user sees, as they see a command's arguments.
        self._run("psql", "-v", "ON_ERROR_STOP=1", secret=password,
                  input="\\getenv password LOOM_SECRET\n"
                        f"{verb} ROLE {name} LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE "
                        "PASSWORD :'password'")
        if not self._run("psql", "-Atc", f"SELECT 1 FROM pg_database WHERE datname = '{name}'"):
            self._run("createdb", "-O", name, name)
        self._run("psql", "-d", name, "-v", "ON_ERROR_STOP=1", input=TAKEN_OVER.format(role=name))
        login = {"user": name, "password": password, "name": name}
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

    def _run(self, tool, *arguments, input=None, secret="", failure=None):
        """Gives what the tool printed. One that fails stops the run with one line: `failure`, or
        the tool's name and the last line that it wrote to its standard error."""
        place = {"PGDATA": str(self.directory), "PGHOST": "127.0.0.1", "PGPORT": str(self.port)}
        login = {"PGUSER": USER, "PGPASSWORD": self.password, "PGDATABASE": "postgres"}
        done = subprocess.run(
            [f"{self.tools}/{tool}", *arguments], env=place | login | {"LOOM_SECRET": secret},
            user=self.account, cwd="/", input=input, text=True, capture_output=True
        )
        if done.returncode:
            said = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
            sys.exit(f"scripts/run: {failure or f'{tool} failed: {said}'}")
        return done.stdout
