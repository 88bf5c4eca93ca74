"""Auto-ops rounds whose coding agent leaves a session log of a chosen size, and how long the
engine takes to bill it."""

import json
import time

import process

# Stands in for the coding agent: hands the engine the next prepared session log, at once. Its HOME
# is its project's folder, the only one that it sees besides its bucket of session logs.
AGENT = """#!/bin/sh
run=$(($(cat "$HOME/agent-runs" 2>/dev/null || echo 0) + 1))
echo "$run" >"$HOME/agent-runs"
folder="$HOME/.claude/projects/$(pwd | sed 's/[^A-Za-z0-9]/-/g')"
mkdir -p "$folder"
log="$folder/$(cat /proc/sys/kernel/random/uuid).jsonl"
mv "$HOME/session-$run.jsonl" "$log" && touch "$log"
date +%s.%N >"$HOME/agent-done-$run"
echo '[Task finished]'
"""

TEXT = "本轮检查了对账脚本，修正了汇总表里的一处舍入问题，并补充了说明。" * 60


def agent(home):
    home.mkdir(parents=True, exist_ok=True)
    path = home / "bench-agent"
    path.write_text(AGENT)
    path.chmod(0o755)
    return path


def write_log(path, megabytes, first_id):
    """A session log of about `megabytes`, one reply with usage a line; gives its line count."""
    lines, size, limit = 0, 0, megabytes * 1_000_000
    with open(path, "w") as log:
        while size < limit:
            entry = {"type": "assistant", "timestamp": "2026-12-28T10:00:00Z",
                     "message": {"id": f"msg-{first_id + lines}", "role": "assistant",
                                 "content": [{"type": "text", "text": TEXT}],
                                 "usage": {"input_tokens": 1000, "output_tokens": 200}}}
            line = json.dumps(entry, ensure_ascii=False) + "\n"
            size += len(line.encode())
            log.write(line)
            lines += 1
    return lines


def billed_rows(stack):
    return int(stack.psql("SELECT COUNT(*) FROM token_billing_records").strip() or 0)


def bill_round(stack, run, megabytes, limit=600):
    """Runs one round whose agent leaves a log of `megabytes`; gives the seconds from the agent's
    end until every line is billed, and the engine's peak memory before and after, in MB."""
    home = stack.engine.directory / "work" / "project"
    home.mkdir(parents=True, exist_ok=True)
    lines = write_log(home / f"session-{run}.jsonl", megabytes, run * 10_000_000)
    before = billed_rows(stack)
    peak_before = process.usage(stack.engine.process.pid)["peak_mb"]
    project = stack.project
    stack.engine_call("POST", f"/projects/{project}/autoops/tasks",
                      {"name": f"对账 {run}", "priority": "P3"})
    stack.engine_call("POST", f"/projects/{project}/autoops/start", {})
    done = home / f"agent-done-{run}"
    deadline = time.monotonic() + limit
    while not done.exists() or not done.read_text().strip():
        if time.monotonic() > deadline:
            raise RuntimeError(f"round {run} never ran its agent")
        time.sleep(0.05)
    while billed_rows(stack) < before + lines:
        if time.monotonic() > deadline:
            raise RuntimeError(f"round {run} billed {billed_rows(stack) - before} of {lines} lines")
        time.sleep(0.05)
    seconds = time.time() - float(done.read_text())
    peak_after = process.usage(stack.engine.process.pid)["peak_mb"]
    return seconds, lines, peak_before, peak_after
