"""Knowledge search of an engine that starts on a database of an earlier version."""

import requests

from programs import eventually
from signing import Signed

QUESTION = "本周完成了对账，下周核对发票。"
INDEX_SCANS = ("SELECT idx_scan FROM pg_stat_user_indexes "
               "WHERE indexrelname = 'knowledge_chunks_embedding_idx'")


def test_an_old_list_index_is_rebuilt_once_at_start_and_the_search_finds_the_nearest(engine):
    engine.start()
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")

    def call(method, path, **arguments):
        answer = requests.request(method, f"{engine.url}/api/v1{path}", auth=auth, timeout=60,
                                  **arguments).json()
        assert answer["code"] == 0, answer
        return answer["data"]

    base = call("POST", "/kb/bases",
                json={"name": "notes", "kb_type": "project", "company_id": "1"})
    kb_id = base["kb_id"]
    document = call("POST", "/kb/documents/upload",
                    data={"kb_id": kb_id, "company_id": "1", "project_id": "7"},
                    files={"file": ("notes.md", QUESTION.encode())})
    call("POST", f"/kb/documents/{document['doc_id']}/process")
    engine.stop()

    # What an earlier version left: a list index built while the table held no vector, and
    # thousands of chunks written since, all around the question's own vector, some of them
    # deleted or in a base that is no longer active; more live ones than a search reads whole.
    database = engine.database
    database.query("""
        CREATE TABLE question AS SELECT embedding FROM knowledge_chunks;
        UPDATE knowledge_chunks SET embedding = NULL;
        DROP INDEX knowledge_chunks_embedding_idx;
        CREATE INDEX knowledge_chunks_embedding_idx ON knowledge_chunks
          USING ivfflat (embedding vector_cosine_ops) WITH (lists = 100);
        UPDATE knowledge_chunks SET embedding = (SELECT embedding FROM question);
        DROP TABLE question;
        INSERT INTO knowledge_bases (kb_id, name, kb_type, company_id, project_id, status,
                                     created_at, updated_at)
        VALUES ('paused', 'paused', 'project', '1', '7', 'inactive', now(), now());
        SELECT setseed(0.33);
        INSERT INTO knowledge_chunks (chunk_id, kb_id, company_id, project_id, doc_id, doc_name,
                                      chunk_index, content, source, created_at, updated_at,
                                      deleted_at, embedding)
        SELECT 'old-' || n, CASE WHEN n % 50 = 1 THEN 'paused' ELSE %(kb_id)s END, '1', '7',
               'old-' || (n / 100), 'old.md', n % 100, 'old', 'old', now(), now(),
               CASE WHEN n % 50 = 2 THEN now() END,
               q.embedding + (SELECT array_agg(((n % 7 + 1) * 0.01 * (random() - 0.5))::real
                                              ORDER BY g)
                              FROM generate_series(1, 1024) g)::vector
        FROM generate_series(1, 6000) n,
             (SELECT embedding FROM knowledge_chunks WHERE doc_name = 'notes.md') q;
        ANALYZE knowledge_chunks, knowledge_bases""".replace("%(kb_id)s", f"'{kb_id}'"))

    engine.start()
    rebuilt = [record for record in engine.log_records()
               if record["message"] == "rebuilding vector index"]
    assert [record["index"] for record in rebuilt] == ["knowledge_chunks_embedding_idx"]
    definitions = database.query(
        "SELECT indexdef FROM pg_indexes WHERE indexname LIKE '%_embedding_idx' ORDER BY 1")
    assert all(" USING hnsw (embedding vector_cosine_ops) " in row[0] for row in definitions)
    assert len(definitions) == 2

    scans = database.query(INDEX_SCANS)[0][0]
    hits = call("POST", "/kb/search", json={"query": QUESTION, "company_id": "1", "top_k": 5})
    nearest = database.query("""
        SELECT c.chunk_id, 1 - (c.embedding <=> q.embedding)
        FROM knowledge_chunks c JOIN knowledge_bases b ON b.kb_id = c.kb_id,
             (SELECT embedding FROM knowledge_chunks WHERE doc_name = 'notes.md') q
        WHERE c.deleted_at IS NULL AND b.status = 'active'
        ORDER BY (c.embedding <=> q.embedding) + 0 LIMIT 5""")
    # Signed without a company, the search reaches the project's bases alone.
    assert [hit["chunk_id"] for hit in hits] == [row[0] for row in nearest]
    for hit, (_, score) in zip(hits, nearest):
        assert abs(hit["score"] - score) < 1e-6
    assert hits[0]["doc_name"] == "notes.md" and abs(hits[0]["score"] - 1) < 1e-6
    eventually(lambda: database.query(INDEX_SCANS)[0][0] > scans)

    # Once: a second start finds the graph index and leaves it.
    engine.stop()
    engine.start()
    again = [record for record in engine.log_records()
             if record["message"] == "rebuilding vector index"]
    assert len(again) == 1
    assert database.query(
        "SELECT indexdef FROM pg_indexes WHERE indexname LIKE '%_embedding_idx' ORDER BY 1"
    ) == definitions
