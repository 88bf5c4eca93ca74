"""Loads from other processes: wrk for HTTP and pgbench for the database, each parsed to numbers."""

import pathlib
import re
import signal
import subprocess
import tempfile
import time

_UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0}

# Replays prepared requests, one file of them per wrk thread, so that no two are alike.
_REPLAY = """
local requests, next_index = {}, 0
function setup(thread)
  thread_count = (thread_count or 0) + 1
  thread:set("file", string.format("%s.%d", prefix, thread_count))
end
function init(args)
  for line in io.lines(file) do
    local path, timestamp, signature, body = line:match("([^\\t]*)\\t([^\\t]*)\\t([^\\t]*)\\t(.*)")
    local headers = {}
    for name, value in pairs(fixed) do headers[name] = value end
    headers["X-Timestamp"], headers["X-Signature"] = timestamp, signature
    table.insert(requests, wrk.format("POST", path, headers, body))
  end
end
function request()
  next_index = next_index % #requests + 1
  return requests[next_index]
end
"""

# Ends each thread once every prepared request has been answered.
# A thread that has had all its answers says so in the file `prefix`.done, a line a thread, and stops.
_ONCE = """
local answered = 0
function response(status, headers, body)
  answered = answered + 1
  if answered == #requests then
    local done = io.open(prefix .. ".done", "a")
    done:write("stopped\\n")
    done:close()
    wrk.thread:stop()
  end
end
"""

# Paces each connection, so that the whole load stays under a rate.
_PACED = """
function delay() return pause_ms end
"""


def _milliseconds(text):
    number, unit = re.fullmatch(r"([\d.]+)(us|ms|s)", text).groups()
    return float(number) * _UNITS[unit]


def _lua_table(values):
    return "{" + ", ".join(f"[{name!r}] = {value!r}" for name, value in values.items()) + "}"


def _run_until_threads_end(command, seconds, done, threads):
    """Runs wrk until its `threads` threads have each written a line to the file `done` as they
    stopped by themselves, which wrk itself would not notice before the end of its duration, and
    gives its report."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as running:
        deadline = time.monotonic() + seconds
        while running.poll() is None and time.monotonic() < deadline:
            if done.exists() and len(done.read_text().splitlines()) >= threads:
                running.send_signal(signal.SIGINT)  # wrk reports what it has on SIGINT
                break
            time.sleep(0.1)
        out, _ = running.communicate(timeout=seconds + 120)
        return out


def wrk(url, seconds, connections=64, threads=4, headers=None, script="", until_done=None):
    """Runs wrk and gives its rate, its 99th percentile in ms and the count of failed answers.
    With `until_done`, the file in which each of the script's threads writes a line as it stops by
    itself, `seconds` is only a limit."""
    command = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency"]
    for name, value in (headers or {}).items():
        command += ["-H", f"{name}: {value}"]
    with tempfile.NamedTemporaryFile("w", suffix=".lua") as lua:
        if script:
            lua.write(script)
            lua.flush()
            command += ["-s", lua.name]
        if until_done:
            out = _run_until_threads_end(command + [url], seconds, until_done, threads)
        else:
            out = subprocess.run(command + [url], capture_output=True, text=True, check=True,
                                 timeout=seconds + 120).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = _milliseconds(re.search(r"\s99%\s+(\S+)", out).group(1))
    failed = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    lost = sum(int(n) for n in errors.groups()) if errors else 0
    total = int(re.search(r"(\d+) requests in", out).group(1))
    return {"rate": rate, "p99_ms": p99, "failed": int(failed.group(1)) if failed else 0,
            "socket_errors": lost, "requests": total}


def wrk_replay(url, lines_by_thread, seconds, connections=64, headers=None, once=False):
    """Sends each prepared POST once at most: `lines_by_thread` holds, for each wrk thread, lines of
    path, timestamp, signature and body, separated by tabs."""
    with tempfile.TemporaryDirectory() as directory:
        prefix = str(pathlib.Path(directory) / "requests")
        for number, lines in enumerate(lines_by_thread, start=1):
            pathlib.Path(f"{prefix}.{number}").write_text("".join(line + "\n" for line in lines))
        script = f"prefix = {prefix!r}\nfixed = {_lua_table(headers or {})}\n" + _REPLAY
        script += _ONCE if once else ""
        return wrk(url, seconds, connections, threads=len(lines_by_thread), script=script,
                   until_done=pathlib.Path(f"{prefix}.done") if once else None)


def wrk_paced(url, seconds, rate, connections=16, headers=None, method="GET", body=""):
    """A load that stays under `rate` requests a second in all."""
    pause = max(1, int(connections * 1000 / rate))
    script = f"pause_ms = {pause}\n" + _PACED
    if method != "GET":
        script += f"wrk.method = {method!r}\nwrk.body = {body!r}\n"
        script += 'wrk.headers["Content-Type"] = "application/json"\n'
    return wrk(url, seconds, connections, threads=2, headers=headers, script=script)


def pgbench(statements, seconds, clients, environment, database):
    """Runs the statements as one pgbench transaction and gives its rate."""
    with tempfile.NamedTemporaryFile("w", suffix=".sql") as script:
        script.write("".join(statement.rstrip(";") + ";\n" for statement in statements))
        script.flush()
        command = ["pgbench", "-n", "-M", "extended", f"-c{clients}", "-j4", f"-T{seconds}",
                   "-f", script.name, database]
        done = subprocess.run(command, capture_output=True, text=True, env=environment)
        if done.returncode != 0:
            raise RuntimeError(f"pgbench failed ({done.returncode}) on\n{pathlib.Path(script.name).read_text()}"
                               f"\n{done.stderr[-4000:]}")
    return {"rate": float(re.search(r"tps = ([\d.]+)", done.stdout).group(1))}
