"""Lists written a row at a time while their rows are deleted, added and moved to another project:
each answer is whole JSON, holds only the project's own rows, and its total counts what it lists."""

import random
import threading
import time

import requests

from test_large_documents import start

ROWS = 40
TEXT = 300_000  # long enough that rows go while a list is being written
TABLES = {  # the list, its table, the column that names a row and what else a row needs
    "/projects/7/autoops/objectives": ("objectives", "title", "description"),
    "/projects/7/autoops/change-log": ("change_logs", "entity_id", "reason"),
    "/projects/7/autoops/risk-registry": ("risk_registry", "title", "description"),
}


def insert(engine, table, name, text, project, key):
    extra = ", entity_type, action" if table == "change_logs" else ""
    values = ", 'task', 'update'" if table == "change_logs" else ""
    engine.database.query(
        f"INSERT INTO {table} (project_id, {name}, {text}, created_at{extra}) VALUES (%s, %s,"
        f" repeat('t', %s), now(){values})", project, key, TEXT)


def test_lists_stay_whole_and_their_own_while_rows_change(engine):
    auth = start(engine)
    for table, name, text in TABLES.values():
        for n in range(ROWS):
            insert(engine, table, name, text, "7", f"n{n}")
            insert(engine, table, name, text, "8", f"other{n}")
    stop = time.monotonic() + 8
    answers, faults = {path: 0 for path in TABLES}, []

    def change():
        query = engine.database.query
        while time.monotonic() < stop:
            for table, name, text in TABLES.values():
                n = random.randrange(ROWS)
                query(f"DELETE FROM {table} WHERE {name} = %s", f"n{n}")
                insert(engine, table, name, text, "7", f"n{n}")
                query(f"UPDATE {table} SET project_id = '8' WHERE {name} = %s", f"n{n}")
                query(f"UPDATE {table} SET project_id = '7' WHERE {name} = %s", f"n{n}")

    def read(path):
        name = TABLES[path][1]
        while time.monotonic() < stop:
            answer = requests.get(f"{engine.url}/api/v1{path}", auth=auth, timeout=60)
            data = answer.json()["data"]
            rows = data["list"]
            if data["total"] != len(rows):
                faults.append((path, "total", data["total"], len(rows)))
            faults.extend((path, row[name]) for row in rows
                          if row["project_id"] != "7" or not row[name].startswith("n"))
            answers[path] += 1

    threads = [threading.Thread(target=change) for _ in range(3)]
    threads += [threading.Thread(target=read, args=(path,)) for path in TABLES]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(answers.values()), answers
    assert faults[:5] == [], f"{len(faults)} faults in {answers}"
    assert requests.get(f"{engine.url}/health", timeout=5).ok
