"""Measures the optimised programs on loopback, each figure beside its reference in the same run,
and prints one table."""

import argparse
import contextlib
import json
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import requests

import billing
import edge
import load
import process
import sockets
import streams
from servers import Model, Nginx, new_secret
from stack import Stack

QUICK = {"seconds": 2, "nonces": 20_000, "nonce_probe": 5_000, "sockets": 500, "mixed": 10,
         "streams": 100, "deltas": 20, "files": 500, "chunks": (20_000, 50_000), "searches": 10,
         "beside": (24_000, (6_000,)),
         "log_mb": 20, "settle": 1, "commands": 30}
FULL = {"seconds": 15, "nonces": 500_000, "nonce_probe": 150_000, "sockets": 5_000, "mixed": 600,
        "streams": 1_000, "deltas": 150, "files": 5_000, "chunks": (50_000, 200_000), "searches": 50,
        "beside": (200_000, (8_000, 20_000)),
        "log_mb": 200, "settle": 35,  # longer than the engine's idle workers live
        "commands": 200}
DELTA_INTERVAL = 0.1  # between the pieces of a streamed answer

class Table:
    def __init__(self):
        self.rows = []

    def add(self, work, measured, reference, result, target, reached):
        self.rows.append((work, measured, reference, result, target,
                          "yes" if reached else ("—" if reached is None else "NO")))
        print(f"  {work}: {measured} | {reference} | {result} ({target})", file=sys.stderr,
              flush=True)

    def render(self):
        head = ("work", "measured", "reference in the same run", "result", "to reach", "reached")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in self.rows]
        return "\n".join(lines)


def per_second(result):
    note = f"{result['rate']:,.0f}/s"
    if result.get("failed") or result.get("socket_errors"):
        note += f" ({result['failed']} failed, {result['socket_errors']} socket errors)"
    return note


def health(table, stack, root, mode):
    body = requests.get(stack.platform.url + "/health", timeout=10).text
    nginx = Nginx(root / "nginx", body)
    nginx.start()
    try:
        reference = load.wrk(nginx.url + "/health", mode["seconds"])
    finally:
        nginx.stop()
    measured = load.wrk(stack.platform.url + "/health", mode["seconds"])
    ratio = measured["rate"] / reference["rate"]
    table.add("platform GET /health, 64 connections", per_second(measured),
              f"nginx {per_second(reference)}", f"{ratio:.2f} of its rate", "≥ 0.4", ratio >= 0.4)


def one_row_reads(table, stack, mode):
    base = stack.engine_call("POST", "/kb/bases", {"name": "bench", "kb_type": "project", "company_id": "1"})
    path = f"/api/v1/kb/bases/{base['kb_id']}"
    headers = stack.signed_headers()  # a GET may repeat within the window
    direct = load.wrk(stack.engine.url + path, mode["seconds"], headers=headers)
    statements = stack.statements_of(
        lambda: requests.get(stack.engine.url + path, headers=headers, timeout=10).raise_for_status(),
        "knowledge_bases")
    clients = stack.engine.settings.get("database", {}).get("max_open_conns", 25)
    reference = load.pgbench(statements, mode["seconds"], clients, stack.database_environment(),
                             "engine")
    ratio = direct["rate"] / reference["rate"]
    table.add("signed engine GET that reads one row", per_second(direct),
              f"pgbench, {len(statements)} statements, {clients} clients: "
              f"{reference['rate']:,.0f}/s", f"{ratio:.2f} of its rate", "≥ 0.5", ratio >= 0.5)
    forwarded = load.wrk(f"{stack.platform.url}{path}?project_id={stack.project}",
                         mode["seconds"], headers=stack.bearer())
    ratio = forwarded["rate"] / direct["rate"]
    table.add("the same call forwarded by the platform", per_second(forwarded),
              f"direct {per_second(direct)}", f"{ratio:.2f} of its rate", "≥ 0.15", ratio >= 0.15)
    return statements


def signed_posts(stack, count, threads=4):
    """`threads` lists of distinct signed POSTs, as lines for `load.wrk_replay`. Each asks about
    another number, so that no two bodies, and no two signatures, are alike."""
    path = "/api/v1/ledger/ai/sql/check"
    timestamp = str(time.time_ns() // 1_000_000)
    lists = [[] for _ in range(threads)]
    for number in range(count):
        body = json.dumps({"sql": f"SELECT {next(stack.numbers)}"})
        headers = stack.signed_headers(body.encode(), timestamp=timestamp)
        lists[number % threads].append(f"{path}\t{timestamp}\t{headers['X-Signature']}\t{body}")
    return lists


def live_nonces(table, stack, mode):
    """The same number of distinct signed POSTs three times: with the replay window empty, with
    `nonces` live in it, and empty again after a restart. The reference is the mean of the two
    empty runs, which lie on either side of the full one, so that a drift in the machine's load
    evens out instead of deciding the ratio."""
    fixed = {"X-Project-ID": stack.project, "X-User-ID": "42", "Content-Type": "application/json"}
    url, probe = stack.engine.url, mode["nonce_probe"]

    def replay(count):  # each request once; the limit only bounds a stuck run
        return load.wrk_replay(url, signed_posts(stack, count), 900, headers=fixed, once=True)

    before = replay(probe)
    unfilled = process.usage(stack.engine.process.pid)
    fill = replay(mode["nonces"] - probe)
    held = sum(run["requests"] - run["failed"] for run in (before, fill))  # all still in the window
    filled = process.usage(stack.engine.process.pid)
    full = replay(probe)
    stack.engine.stop()  # forgets the nonces
    stack.engine.start()
    after = replay(probe)
    reference = (before["rate"] + after["rate"]) / 2
    ratio = full["rate"] / reference
    table.add(f"{probe:,} signed POSTs with {held:,} live nonces", per_second(full),
              f"with none: {per_second(before)} before, {per_second(after)} after",
              f"{ratio:.2f} of their mean rate; engine {unfilled['rss_mb']:.0f}→"
              f"{filled['rss_mb']:.0f} MB", "≥ 0.9", ratio >= 0.9)


def idle_sockets(table, stack, mode):
    """The engine's memory and threads with the sockets idle, once the workers that served the
    handshakes (and any earlier row) have had their quiet spell and retired."""
    count, settle = mode["sockets"], mode["settle"]
    time.sleep(settle)
    before = process.usage(stack.engine.process.pid)
    event = {"source": "bench", "event_type": "bench.ping", "title": "ping"}
    measured, arrivals = sockets.broadcast_reach(
        "127.0.0.1", stack.engine.port, "/ws", count, "event_received",
        lambda: process.usage(stack.engine.process.pid),
        lambda: stack.engine_call("POST", "/events", event), settle=settle)
    added_threads = measured["threads"] - before["threads"]
    slowest = max(arrivals) * 1000 if arrivals else float("inf")
    reached = (len(arrivals) == count and slowest < 250 and measured["rss_mb"] < 150
               and added_threads < count // 100)
    table.add(f"{count:,} idle dashboard WebSockets",
              f"{measured['rss_mb']:.0f} MB ({before['rss_mb']:.0f} MB without them), "
              f"{added_threads:+d} threads; broadcast reached {len(arrivals):,} in {slowest:.0f} ms",
              "", "", "< 150 MB, no thread each, all within 250 ms", reached)


def open_streams(table, stack, model, mode):
    count, deltas = mode["streams"], mode["deltas"]
    question = json.dumps({"messages": [{"role": "user", "content": "hi"}]}).encode()
    finished, direct = streams.read_streams("127.0.0.1", model.port, "/chat/completions",
                                            [({}, question)] * count)
    base = stack.engine_call("POST", "/kb/bases", {"name": "stream", "kb_type": "project", "company_id": "1"})
    get_url = f"{stack.engine.url}/api/v1/kb/bases/{base['kb_id']}"
    get_headers = stack.signed_headers()
    quiet = load.wrk(get_url, 3, connections=4, threads=2, headers=get_headers)
    calls = [(stack.signed_headers(question), question) for _ in range(count)]
    seconds = deltas * DELTA_INTERVAL
    during, peak = {}, {}

    def measure():
        time.sleep(seconds / 4)  # once every stream is open
        during.update(load.wrk(get_url, max(1, int(seconds / 2)), connections=4, threads=2,
                               headers=get_headers))
        peak.update(process.usage(stack.engine.process.pid))

    probe = threading.Thread(target=measure)
    probe.start()
    through, relayed = streams.read_streams("127.0.0.1", stack.engine.port, "/api/v1/llm/stream",
                                            calls)
    probe.join()
    added_delta = (streams.percentile(relayed, 0.99) - streams.percentile(direct, 0.99)) * 1000
    added_get = during["p99_ms"] - quiet["p99_ms"]
    reached = (through == count and finished == count and added_delta < 10 and added_get < 20
               and peak["rss_mb"] < 400)
    table.add(f"a plain GET while {count:,} model streams are open",
              f"{through:,} of {count:,} streams whole; p99 of a piece "
              f"{streams.percentile(relayed, 0.99) * 1000:.1f} ms; GET p99 "
              f"{during['p99_ms']:.1f} ms; engine {peak['rss_mb']:.0f} MB, {peak['threads']} threads",
              f"the stand-in read directly: {finished:,} whole, p99 of a piece "
              f"{streams.percentile(direct, 0.99) * 1000:.1f} ms; GET p99 without streams "
              f"{quiet['p99_ms']:.1f} ms",
              f"{added_delta:+.1f} ms a piece, {added_get:+.1f} ms a GET",
              "none lost, < +10 ms, < +20 ms, < 400 MB", reached)


def average_seconds(call, repeats):
    call()  # warms connections and caches
    started = time.monotonic()
    for _ in range(repeats):
        call()
    return (time.monotonic() - started) / repeats


CLUSTERS, QUERIES, NOISE = 100, 20, 1.0


def search_scopes(stack, company, project_bases, shared_bases):
    """The three scopes of a search, each as the engine asks for it: the project's bases, the
    company's shared ones and a list of bases, named by id."""
    company_only = f"c.company_id = '{company}' AND "
    listed = lambda ids: "c.kb_id IN (" + ", ".join(f"'{kb_id}'" for kb_id in ids) + ")"
    return {"project layer": company_only + listed(project_bases),
            "company layer": company_only + listed(shared_bases),
            "kb-id list": listed([project_bases[0], shared_bases[0]])}


def nearest_statement(scope, vector, exact=False, limit=5):
    """The search's own shape (the chunk joined with its base, live rows, an active base, the scope,
    ordered by cosine distance, five rows); `exact` keeps the index out of it."""
    order = f"(c.embedding <=> '{vector}') + 0" if exact else "distance"
    return f"""SELECT c.chunk_id, c.embedding <=> '{vector}' AS distance
        FROM knowledge_chunks c JOIN knowledge_bases b ON b.kb_id = c.kb_id
        WHERE c.deleted_at IS NULL AND b.deleted_at IS NULL AND b.status = 'active' AND ({scope})
        ORDER BY {order} LIMIT {limit}"""


def recall_at_5(stack, settings, scopes):
    """Of each scope, over the queries: the share of the five nearest chunks of an exact scan that
    the search finds, with the engine's own settings, and whether its plan reads the index."""
    vectors = stack.psql("SELECT v::text FROM bench_queries ORDER BY q").split()
    figures = {}
    for name, scope in scopes.items():
        plan = stack.psql(f"BEGIN; {settings}; EXPLAIN {nearest_statement(scope, vectors[0])}; COMMIT")
        found = {}
        for exact in (False, True):
            script = "".join(
                f"BEGIN; {settings}; SELECT 'hits:' || string_agg(chunk_id, ',') FROM "
                f"({nearest_statement(scope, vector, exact)}) s; COMMIT;\n" for vector in vectors)
            found[exact] = [set(line[5:].split(",")) for line in stack.psql(script).splitlines()
                            if line.startswith("hits:")]
        hits = sum(len(search & truth) for search, truth in zip(found[False], found[True]))
        figures[name] = (hits / sum(len(truth) for truth in found[True]),
                         "knowledge_chunks_embedding_idx" in plan)
    return figures


def clustered_chunks(stack, company, bases, first, last):
    """Chunks `first` to `last`, each a cluster's centre plus noise, dealt out to the bases in turn.
    The first centre is the stand-in's one embedding, so the searched question lies in a cluster.
    The index is built once they are written, with bounded memory, as pgvector builds it best."""
    index = stack.psql("SELECT indexdef FROM pg_indexes WHERE indexname = "
                       "'knowledge_chunks_embedding_idx'").strip()
    bases_array = "ARRAY[" + ", ".join(f"'{kb_id}'" for kb_id, _ in bases) + "]"
    projects_array = "ARRAY[" + ", ".join(f"'{project}'" for _, project in bases) + "]"
    stack.psql(f"""
        DROP INDEX knowledge_chunks_embedding_idx;
        INSERT INTO knowledge_chunks (chunk_id, kb_id, company_id, project_id, doc_id, doc_name,
                                      chunk_index, content, token_count, source, created_at,
                                      updated_at, embedding)
        SELECT 'bench-' || n, ({bases_array})[1 + n % {len(bases)}], '{company}',
               ({projects_array})[1 + n % {len(bases)}], 'bench-doc-' || (n / 100), 'notes.md',
               n % 100, '第 ' || n || ' 段：本周完成了对账。', 12, 'bench', now(), now(),
               centre.v + (SELECT array_agg({NOISE} * (random()::real - 0.5))
                           FROM generate_series(1, 1024) WHERE n > 0)::vector
        FROM generate_series({first}, {last}) n
        JOIN bench_centres centre ON centre.c = (n / {len(bases)}) % {CLUSTERS};
        SET maintenance_work_mem = '1GB';
        {index};
        ANALYZE knowledge_chunks, knowledge_bases""")


def knowledge_search(table, stack, model, mode):
    small, large = mode["chunks"]
    company = "1"
    project_bases = [stack.engine_call("POST", "/kb/bases", {"name": f"bench {n}", "kb_type": "project",
                                                             "company_id": company})["kb_id"]
                     for n in range(4)]
    shared_bases = [f"bench-shared-{n}" for n in range(2)]
    for kb_id in shared_bases:
        stack.psql(f"""INSERT INTO knowledge_bases (kb_id, name, kb_type, company_id, project_id,
                                                    is_shared, created_at, updated_at)
                       VALUES ('{kb_id}', 'shared', 'company', '{company}', '', true, now(), now())""")
    bases = [(kb_id, stack.project) for kb_id in project_bases] + [(kb_id, "") for kb_id in shared_bases]
    centre = "[" + ",".join(str(number) for number in model_vector()) + "]"
    stack.psql(f"""
        SELECT setseed(0.33);
        CREATE TABLE bench_centres AS
          SELECT c, CASE WHEN c = 0 THEN '{centre}'::vector ELSE
                   (SELECT array_agg(random()::real - 0.5) FROM generate_series(1, 1024)
                    WHERE c > 0)::vector END v
          FROM generate_series(0, {CLUSTERS - 1}) c;
        CREATE TABLE bench_queries AS
          SELECT q, centre.v + (SELECT array_agg({NOISE} * (random()::real - 0.5))
                                FROM generate_series(1, 1024) WHERE q > 0)::vector v
          FROM generate_series(1, {QUERIES}) q JOIN bench_centres centre ON centre.c = (q * 37) % {CLUSTERS}""")
    query = {"query": "对账的进度", "company_id": company, "top_k": 5}
    repeats = mode["searches"]
    session = requests.Session()
    embedding = {"model": "bench", "input": [query["query"]], "dimensions": 1024}
    scopes = search_scopes(stack, company, project_bases, shared_bases)
    figures, written = {}, 0
    for count in (small, large):
        clustered_chunks(stack, company, bases, written + 1, count)
        written = count
        hits = []

        def search():
            hits[:] = stack.engine_call("POST", "/kb/search", query, company=company)

        searched = average_seconds(search, repeats)
        embedded = average_seconds(
            lambda: session.post(model.url + "/embeddings", json=embedding, timeout=10)
            .raise_for_status(), repeats)
        statements = stack.statements_of(search, "knowledge_")
        sql = load.pgbench(statements, mode["seconds"], 1, stack.database_environment(), "engine")
        exact = load.pgbench(["SET enable_indexscan = off", *statements], mode["seconds"], 1,
                             stack.database_environment(), "engine")
        settings = next(statement for statement in statements if "set_config" in statement)
        figures[count] = {"searched": searched, "embedded": embedded, "hits": len(hits),
                          "sql": 1 / sql["rate"], "exact": 1 / exact["rate"],
                          "recall": recall_at_5(stack, settings, scopes)}
    for count in (small, large):
        figure = figures[count]
        beyond = (figure["searched"] - figure["embedded"]) * 1000
        recall = figure["recall"]
        lowest = min(value for value, _ in recall.values())
        indexed = all(through for _, through in recall.values())
        grows = (figures[large]["searched"] - figures[large]["embedded"]) / max(
            figures[small]["searched"] - figures[small]["embedded"], 1e-6)
        reached = (figure["hits"] == 5 and lowest >= 0.95 and indexed and beyond <= 30
                   and (count == small or grows <= 2))
        table.add(f"knowledge search over {count:,} clustered chunks",
                  f"{figure['searched'] * 1000:.1f} ms ({figure['hits']} hits), "
                  f"{beyond:.1f} ms beyond the embedding; recall@5 "
                  + ", ".join(f"{name} {value:.2f}" for name, (value, _) in recall.items())
                  + ("" if indexed else " (not all through the index)"),
                  f"exact scan: {len(statements)} statements in pgbench {figure['exact'] * 1000:.1f} ms; "
                  f"the engine's {figure['sql'] * 1000:.1f} ms; embedding {figure['embedded'] * 1000:.1f} ms",
                  f"{figure['exact'] / figure['sql']:.1f} times faster than exact"
                  + ("" if count == small else f"; {grows:.2f} times the time at {small:,}"),
                  "recall@5 ≥ 0.95 through the index, ≤ 30 ms beyond the embedding"
                  + ("" if count == small else f", ≤ 2 times the time at {small:,}"), reached)


SCOPE_TOPICS, KINDS = 4, ("on its topics", "between", "on the other's")


def transactions_naming(statements, name):
    """The statements of the transactions among `statements` that mention `name`."""
    chosen, block = [], None
    for statement in statements:
        if statement.upper() == "BEGIN":
            block = [statement]
        elif block is not None:
            block.append(statement)
            if statement.upper() == "COMMIT":
                if any(name in part for part in block):
                    chosen += block
                block = None
    return chosen


def scoped_beside_large(table, stack, mode):
    """A project's base on 4 topics of its own beside its company's shared base on 100 others, in
    one index, searched through the API (top 8: 5 from the project, 3 from the company) with 20
    questions on the project's topics, 20 halfway between one of them and one of the other base's,
    and 20 on the other base's topics. Recall against an exact scan of each layer's scope, and the
    time of the engine's own statements for the project's layer against the exact scan of it."""
    large, scopes = mode["beside"]
    company, seconds = "2", max(2, mode["seconds"] // 3)
    stack.psql("DELETE FROM knowledge_chunks WHERE chunk_id LIKE 'bench-%'; VACUUM knowledge_chunks")
    project_base = stack.engine_call("POST", "/kb/bases", {"name": "scoped", "kb_type": "project",
                                                           "company_id": company}, company=company)["kb_id"]
    shared_base = "bench-large"
    stack.psql(f"""INSERT INTO knowledge_bases (kb_id, name, kb_type, company_id, project_id,
                                                is_shared, created_at, updated_at)
                   VALUES ('{shared_base}', 'large', 'company', '{company}', '', true, now(), now())""")
    stack.psql(f"""
        SELECT setseed(0.39);
        CREATE TABLE bench_topics AS
          SELECT c, (SELECT array_agg(random()::real - 0.5) FROM generate_series(1, 1024)
                     WHERE c >= 0)::vector v
          FROM generate_series(0, {CLUSTERS + SCOPE_TOPICS - 1}) c;
        CREATE TABLE bench_scoped_queries AS
          SELECT k, q, (CASE k WHEN 0 THEN s.v::real[] WHEN 2 THEN l.v::real[] ELSE
                          (SELECT array_agg((a + b) / 2) FROM unnest(s.v::real[], l.v::real[]) t(a, b))
                        END)::vector v
          FROM generate_series(0, 2) k, generate_series(1, {QUERIES}) q
          JOIN bench_topics s ON s.c = {CLUSTERS} + q % {SCOPE_TOPICS}
          JOIN bench_topics l ON l.c = (q * 37) % {CLUSTERS};
        UPDATE bench_scoped_queries
          SET v = (SELECT array_agg(round((x + {NOISE} * (random() - 0.5))::numeric, 3)::real)
                   FROM unnest(v::real[]) x)::vector""")
    index = stack.psql("SELECT indexdef FROM pg_indexes WHERE indexname = "
                       "'knowledge_chunks_embedding_idx'").strip()

    def write(first, last, kb_id, project, topics, offset):
        return f"""
            INSERT INTO knowledge_chunks (chunk_id, kb_id, company_id, project_id, doc_id, doc_name,
                                          chunk_index, content, token_count, source, created_at,
                                          updated_at, embedding)
            SELECT 'bench-{kb_id}-' || n, '{kb_id}', '{company}', '{project}',
                   'bench-{kb_id}-doc-' || (n / 100), 'notes.md', n % 100,
                   '第 ' || n || ' 段：本周完成了对账。', 12, 'bench', now(), now(),
                   topic.v + (SELECT array_agg({NOISE} * (random()::real - 0.5))
                              FROM generate_series(1, 1024) WHERE n > 0)::vector
            FROM generate_series({first}, {last}) n
            JOIN bench_topics topic ON topic.c = {offset} + n % {topics};"""

    stack.psql(f"""DROP INDEX knowledge_chunks_embedding_idx;
        {write(1, large, shared_base, '', CLUSTERS, 0)}
        {write(1, scopes[0], project_base, stack.project, SCOPE_TOPICS, CLUSTERS)}
        SET maintenance_work_mem = '1GB';
        {index};
        ANALYZE knowledge_chunks, knowledge_bases""")
    queries = [line.split("|") for line in
               stack.psql("SELECT k, v::text FROM bench_scoped_queries ORDER BY k, q").split()]
    project_scope = f"c.company_id = '{company}' AND c.kb_id IN ('{project_base}')"
    shared_scope = f"c.company_id = '{company}' AND c.kb_id IN ('{shared_base}')"

    def truths(scope, limit, vectors):
        script = "".join(f"SELECT 'hits:' || string_agg(chunk_id, ',') FROM "
                         f"({nearest_statement(scope, vector, True, limit)}) s;\n" for vector in vectors)
        return [set(line[5:].split(",")) for line in stack.psql(script).splitlines()
                if line.startswith("hits:")]

    def recall(found, truth):
        return sum(len(f & t) for f, t in zip(found, truth)) / sum(len(t) for t in truth)

    written = scopes[0]
    for count in scopes:
        if count > written:
            stack.psql(write(written + 1, count, project_base, stack.project, SCOPE_TOPICS, CLUSTERS)
                       + "ANALYZE knowledge_chunks")
            written = count
        figures = []
        for kind in range(len(KINDS)):
            vectors = [vector for k, vector in queries if int(k) == kind]
            found, calls = {"project": [], "shared": []}, []

            def search():
                for vector in vectors:
                    started = time.monotonic()
                    body = {"query": vector, "company_id": company, "top_k": 8}
                    hits = stack.engine_call("POST", "/kb/search", body, company=company)
                    calls.append(time.monotonic() - started)
                    for name, kb_id in (("project", project_base), ("shared", shared_base)):
                        found[name].append({hit["chunk_id"] for hit in hits if hit["kb_id"] == kb_id})

            layer = transactions_naming(stack.statements_of(search, "knowledge_"), project_base)
            engine = load.pgbench(layer, seconds, 1, stack.database_environment(), "engine")
            # The search's own shape at the engine's settings, with index scans off, and ordered by
            # the distance that it selects, as the engine's statement is.
            settings = next(statement for statement in layer if "hnsw.iterative_scan" in statement)
            exact = load.pgbench(["BEGIN", settings, "SET LOCAL enable_indexscan = off",
                                  *(nearest_statement(project_scope, vector)
                                    for vector in vectors), "COMMIT"],
                                 seconds, 1, stack.database_environment(), "engine")
            # The engine's statements of the rows alone, without what decides how to read them.
            fetches = [statement for statement in layer if "AS distance" in statement]
            alone = load.pgbench(["BEGIN", settings, *fetches, "COMMIT"], seconds, 1,
                                 stack.database_environment(), "engine")
            figures.append({"recall": recall(found["project"], truths(project_scope, 5, vectors)),
                            "shared": recall(found["shared"], truths(shared_scope, 3, vectors)),
                            "layer": 1 / engine["rate"] / len(vectors),
                            "exact": 1 / exact["rate"] / len(vectors),
                            "alone": 1 / alone["rate"] / len(fetches),
                            "call": statistics.mean(calls)})
        ratios = [figure["layer"] / figure["exact"] for figure in figures]
        listed = lambda key, form: ", ".join(f"{name} {form(figure[key])}"
                                             for name, figure in zip(KINDS, figures))
        milliseconds = lambda value: f"{value * 1000:.1f} ms"
        reached = min(figure["recall"] for figure in figures[:2]) >= 0.95 and max(ratios) <= 1
        table.add(f"knowledge search of a project base of {count:,} chunks on {SCOPE_TOPICS} topics "
                  f"of its own, beside a shared base of {large:,} on {CLUSTERS} others",
                  f"recall@5 {listed('recall', '{:.2f}'.format)}; the project layer "
                  f"{listed('layer', milliseconds)}; the call {listed('call', milliseconds)}; "
                  f"the company layer's recall@3 {listed('shared', '{:.2f}'.format)}",
                  f"exact scan of the project's scope in pgbench, in the search's own shape with "
                  f"index scans off: {listed('exact', milliseconds)}; the engine's statement of "
                  f"the rows alone: {listed('alone', milliseconds)}",
                  "the project layer " + ", ".join(f"{ratio:.2f}" for ratio in ratios)
                  + " times the exact scan",
                  "recall@5 ≥ 0.95 on and between its topics, the layer no slower than the exact scan",
                  reached)


def model_vector():
    sys.path.insert(0, str(pathlib.Path(__file__).parent))
    from model import VECTOR
    return VECTOR


def mixed_load(table, stack, mode):
    seconds = mode["mixed"]
    kb_body = json.dumps({"name": "bench", "kb_type": "project", "company_id": "1"})
    # The reads fetch one base each; a list would grow with every write.
    read = stack.engine_call("POST", "/kb/bases", json.loads(kb_body))
    loads = [
        lambda: load.wrk_paced(f"{stack.platform.url}/api/v1/kb/bases?project_id={stack.project}",
                               seconds, rate=800, headers=stack.bearer(), method="POST",
                               body=kb_body),
        lambda: load.wrk_paced(f"{stack.platform.url}/api/v1/kb/bases/{read['kb_id']}"
                               f"?project_id={stack.project}",
                               seconds, rate=400, headers=stack.bearer()),
        lambda: load.wrk_paced(stack.platform.url + "/health", seconds, rate=400),
    ]
    results = [None] * len(loads)

    def run(index):
        results[index] = loads[index]()

    workers = [threading.Thread(target=run, args=(index,)) for index in range(len(loads))]
    started = time.monotonic()
    for worker in workers:
        worker.start()
    # The second tenth and the last tenth of the load are each read as the median of samples taken
    # through them, since a pool that grows with the requests in flight differs from one moment to
    # the next.
    servers = {"engine": stack.engine, "platform": stack.platform}
    tenth = seconds / 10
    windows = {"early": (tenth, 2 * tenth), "late": (9 * tenth, seconds - min(1, tenth / 2))}
    samples = {window: [] for window in windows}
    while any(worker.is_alive() for worker in workers):
        elapsed = time.monotonic() - started
        for window, (begin, end) in windows.items():
            if begin <= elapsed <= end:
                samples[window].append(
                    {name: process.usage(server.process.pid) for name, server in servers.items()})
        time.sleep(max(tenth / 20, 0.1))
    for worker in workers:
        worker.join()
    early, late = ({name: {key: statistics.median(sample[name][key] for sample in samples[window])
                           for key in ("rss_mb", "threads", "fds")} for name in servers}
                   for window in windows)
    writes = results[0]["requests"] / seconds
    drift = []
    reached = results[0]["failed"] == 0
    for name in servers:
        for key in ("rss_mb", "threads", "fds"):
            change = (late[name][key] - early[name][key]) / max(early[name][key], 1)
            reached = reached and abs(change) <= 0.10
            drift.append(f"{name} {key.removesuffix('_mb')} {early[name][key]:.0f}→"
                         f"{late[name][key]:.0f}")
    table.add(f"{seconds // 60 or seconds} {'minutes' if seconds >= 60 else 'seconds'} of mixed "
              f"load, {writes:,.0f} forwarded writes/s", "; ".join(drift),
              "its second tenth", f"{results[0]['failed']} writes failed",
              "within 10 %", reached)


def session_logs(table, stack, mode):
    small, large = mode["log_mb"] // 10, mode["log_mb"]
    first = billing.bill_round(stack, 1, small)
    second = billing.bill_round(stack, 2, large)
    ratio = second[0] / first[0]
    growth = second[3] - second[2]
    table.add(f"billing a {large} MB session log ({second[1]:,} lines)",
              f"{second[0]:.2f} s; engine peak {second[2]:.0f}→{second[3]:.0f} MB",
              f"{small} MB ({first[1]:,} lines): {first[0]:.2f} s; peak {first[2]:.0f}→"
              f"{first[3]:.0f} MB", f"{ratio:.1f} times its time",
              "≤ 12 times; memory does not grow with the text", ratio <= 12 and growth < large / 10)


def edge_node(table, stack, root, mode):
    small, large = mode["files"] // 10, mode["files"]
    figures = {}
    for count in (small, large):
        node = edge.Node(stack.programs / "skerrit", root / f"node-{count}")
        node.pair(stack.engine.url)
        figures[count] = node.record(count)
    ratio = figures[large][0] / figures[small][0]
    table.add(f"edge node, {large:,} small files scanned and recorded",
              f"{figures[large][0]:.2f} s, peak {figures[large][1]:.0f} MB",
              f"{small:,} files: {figures[small][0]:.2f} s", f"{ratio:.1f} times its time",
              "≤ 12 times, < 100 MB", ratio <= 12 and figures[large][1] < 100)


def confinement(table, stack, mode):
    """What confining a project's programs adds to a short command run through the command tool,
    beside what the sandbox's bare start adds to a command, both in this run. The unconfined figure
    comes from the same engine restarted with `agent.confine` off."""
    arguments = json.dumps({"command": "true"})
    call = {"tool_calls": [{"id": "c1", "type": "function",
                            "function": {"name": "cmd_exec", "arguments": arguments}}]}

    def through_the_tool():
        times = []
        for _ in range(mode["commands"]):
            started = time.perf_counter()
            answer = stack.engine_call("POST", "/llm/tools/execute", call)
            times.append(time.perf_counter() - started)
            if "exit code: 0" not in answer[0].get("content", ""):
                raise RuntimeError(f"cmd_exec did not run: {answer}")
        return statistics.median(times) * 1000

    def bare_start():
        """What the sandbox's bare start adds to `true`, the two started in turn, so that what else
        the host does in the meantime moves both alike."""
        times = {"bare": [], "plain": []}
        for _ in range(mode["commands"]):
            for name, words in (("bare", ["bwrap", "--unshare-all", "--ro-bind", "/", "/", "true"]),
                                ("plain", ["true"])):
                started = time.perf_counter()
                subprocess.run(words, check=True)
                times[name].append(time.perf_counter() - started)
        return (statistics.median(times["bare"]) - statistics.median(times["plain"])) * 1000

    def restarted(confine):
        stack.engine.stop()
        stack.engine.settings["agent"]["confine"] = confine
        stack.engine.start()

    through_the_tool()  # the first start finds out what the host allows
    confined = through_the_tool()
    restarted(False)
    try:
        through_the_tool()
        unconfined = through_the_tool()
    finally:
        restarted(True)
    bare = bare_start()
    added = confined - unconfined
    ratio = added / bare
    table.add("a short command through cmd_exec, confined",
              f"+{added:.1f} ms ({confined:.1f} against {unconfined:.1f} unconfined)",
              f"a bare bwrap start adds {bare:.1f} ms", f"{ratio:.1f} times as much",
              "≤ 15 ms, ≤ 2.5 times", added <= 15 and ratio <= 2.5)


def startup(table, stack):
    for name, server in (("engine", stack.engine), ("platform", stack.platform)):
        server.stop()
        seconds = server.start()
        time.sleep(3)
        idle = process.usage(server.process.pid)
        table.add(f"{name}: start on a migrated database, to healthy",
                  f"{seconds * 1000:.0f} ms, {idle['rss_mb']:.0f} MB idle", "", "",
                  "< 1 s, < 50 MB", seconds < 1 and idle["rss_mb"] < 50)


def clean_build(table):
    """A build of the three programs from nothing, past the compiler cache."""
    root = pathlib.Path(__file__).resolve().parents[1]
    with tempfile.TemporaryDirectory() as build:
        environment = {"CCACHE_DISABLE": "1", "PATH": "/usr/bin:/bin"}
        subprocess.run(["cmake", "--preset", "release", "-B", build], cwd=root, check=True,
                       capture_output=True, env=environment)
        started = time.monotonic()
        subprocess.run(["cmake", "--build", build, "-j", "8"], cwd=root, check=True,
                       capture_output=True, env=environment)
        minutes = (time.monotonic() - started) / 60
    table.add("clean release build of the three programs, 8 jobs", f"{minutes:.1f} min", "", "",
              "< 8 min", minutes < 8)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", type=pathlib.Path, required=True, help="the optimised programs")
    parser.add_argument("--quick", action="store_true", help="a few seconds a row, for CI")
    parser.add_argument("--build", action="store_true", help="also time a clean build")
    parser.add_argument("--rows", default="", help="only these rows, by name, comma-separated")
    options = parser.parse_args()
    mode = QUICK if options.quick else FULL
    options.bin = options.bin.resolve()
    for tool in ("wrk", "nginx", "pgbench"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))  # servers inherit it

    table = Table()
    print(f"before: {process.machine_load()}", file=sys.stderr)
    root = pathlib.Path(tempfile.mkdtemp(prefix="loom-bench-"))
    root.chmod(0o755)  # the database runs as another user
    try:
        model = Model(mode["deltas"], DELTA_INTERVAL)
        settings = {
            "llm": {"deepseek": {"api_key": "stand-in", "base_url": model.url}},
            "knowledge": {"embedding": {"provider": "deepseek", "api_key": "stand-in",
                                        "base_url": model.url}},
            "platform": {"edge_activation_code": edge.ACTIVATION_CODE, "edge_token": new_secret()},
            # The idle sockets all come from loopback.
            "ws": {"max_conns": 2 * mode["sockets"], "max_conns_per_address": 2 * mode["sockets"]},
        }
        with model, Stack(root, options.bin, settings) as stack:
            rows = {  # the live nonces stay in the engine's memory for its replay window
                "health": lambda: health(table, stack, root, mode),
                "reads": lambda: one_row_reads(table, stack, mode),
                "streams": lambda: open_streams(table, stack, model, mode),
                "sockets": lambda: idle_sockets(table, stack, mode),
                "search": lambda: knowledge_search(table, stack, model, mode),
                "scoped": lambda: scoped_beside_large(table, stack, mode),
                "billing": lambda: session_logs(table, stack, mode),
                "nonces": lambda: live_nonces(table, stack, mode),
                "mixed": lambda: mixed_load(table, stack, mode),
                "confinement": lambda: confinement(table, stack, mode),
                "startup": lambda: startup(table, stack),  # on what the rows before wrote
                "edge": lambda: edge_node(table, stack, root, mode),
            }
            for name, row in rows.items():
                if not options.rows or name in options.rows.split(","):
                    row()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if options.build:
        clean_build(table)
    elif not options.rows:
        table.add("clean release build of the three programs, 8 jobs", "not measured", "",
                  "scripts/bench --build times it", "< 8 min", None)
    print(f"after: {process.machine_load()}", file=sys.stderr)
    print(table.render())


if __name__ == "__main__":
    with contextlib.suppress(KeyboardInterrupt):
        main()
