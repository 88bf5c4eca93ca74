/*
 * Runs AutoMigrate against real PostgreSQL databases and checks what it leaves in the catalog, the
 * rows and the log. The first tests cover an empty database, one that is busy and one whose role
 * may not install pgvector. The rest use the OldDatabase fixture: SQL statements undo parts of the
 * current schema and plant old rows, AutoMigrate runs, and queries compare the outcome. Log
 * capture matters as much as the rows, since several troubles are meant to be logged without
 * stopping the start.
 */
#include "corvane/migrate/migrate.h"

#include <chrono>
#include <future>
#include <thread>

#include "base/db/postgres/catalog.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::migrate {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const Context kCtx = Context::Background();

// Reads a query of one column as strings, so numbers are compared as text: id 3 comes back as "3".
std::vector<std::string> Texts(const db::Database& db, std::string_view sql) {
  return MUST(db.Scan<std::string>(kCtx, sql));
}

// Every relation, column and default with the transaction that last changed it.
std::vector<std::string> CatalogVersions(const db::Database& db) {
  // PostgreSQL writes a new row version, with a new xmin, for each catalog row it updates. Two
  // equal lists therefore mean that no table, column or default was rewritten in between, even to
  // the same value. The sort makes the lists comparable whatever order the scans return.
  return Texts(db, R"(
      SELECT concat(oid, ' ', xmin) FROM pg_class
      UNION ALL SELECT concat(attrelid, attname, xmin) FROM pg_attribute
      UNION ALL SELECT concat(oid, ' ', xmin) FROM pg_attrdef ORDER BY 1)");
}

TEST(AutoMigrate, BuildsAnEmptyDatabaseAndThenChangesNothing) {
  const test::TestDatabase db;
  const test::LogCapture logs;
  ASSERT_OK(AutoMigrate(kCtx, db));
  EXPECT_EQ(Texts(db, "SELECT tablename FROM pg_tables WHERE schemaname = 'public'").size(), 114u);
  // Picks out the partial unique indexes: the definition has to say UNIQUE and end in a WHERE
  // condition. Plain unique indexes do not match.
  EXPECT_THAT(Texts(db,
                    "SELECT indexname FROM pg_indexes WHERE schemaname = 'public' AND "
                    "indexdef LIKE 'CREATE UNIQUE % WHERE %' ORDER BY 1"),
              ElementsAre("idx_agents_project_name_unique", "idx_events_source_event_unique",
                          "idx_tbr_project_media_logref_unique"));
  // The doubled quotes are SQL escapes for one quote, as the stored definition spells the options
  // as m='16'. The pattern has nothing after the closing parenthesis, so an index with further
  // options or a condition would not match.
  EXPECT_THAT(
      Texts(db,
            "SELECT indexname FROM pg_indexes WHERE indexdef LIKE "
            "'%USING hnsw (embedding vector_cosine_ops) WITH (m=''16'', ef_construction=''128'')' "
            "ORDER BY 1"),
      ElementsAre("case_studies_embedding_idx", "knowledge_chunks_embedding_idx"));

  // Taken after the first run, so that the second is measured against a finished schema.
  const auto before = CatalogVersions(db);
  ASSERT_OK(AutoMigrate(kCtx, db));
  EXPECT_TRUE(CatalogVersions(db) == before);
  // The capture began before the first run, so neither the build nor the repeat may log.
  EXPECT_EQ(logs.Text(), "");
}

// Another engine on the database writes bills in a transaction that lasts: a start finds its
// tables and indexes in place and waits for none of it.
TEST(AutoMigrate, WaitsForNoTransactionThatWritesBillsOnAMigratedDatabase) {
  const test::EngineDatabase db;
  std::promise<void> written;
  std::promise<void> release;
  // Declared after both promises, so it is joined before they are destroyed. The thread keeps its
  // transaction open, and with it the locks of both inserts, until the release.
  std::jthread writer([&] {
    std::ignore = db.Transaction(kCtx, [&](const db::Database& tx) -> Result<void> {
      TRY(tx.Exec(kCtx, "INSERT INTO token_billing_records (project_id, log_ref) VALUES (?, ?)",
                  "7", "s.jsonl:1"));
      TRY(tx.Exec(kCtx, "INSERT INTO round_log_cursors (round_id, session_log) VALUES (?, ?)", 1,
                  "s.jsonl"));
      // Signalled after both inserts, so the migration starts when the locks are held. An ALTER
      // TABLE or a plain CREATE INDEX on either table would have to wait for this transaction.
      written.set_value();
      release.get_future().wait();
      return {};
    });
  });
  written.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  // The timeout turns a blocked migration into an error instead of a hang. These checks are EXPECT
  // and not ASSERT because an early return would skip the release below, and joining the writer
  // would then never end.
  EXPECT_OK(AutoMigrate(kCtx.WithTimeout(10s), db));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  release.set_value();
}

TEST(AutoMigrate, StartsWithoutPgvector) {
  const test::TestDatabase db;
  db::PostgresAddress unprivileged = db.address();
  // Roles belong to the whole server and not to one database, so the name is derived from the
  // database's own.
  unprivileged.user = "user_of_" + unprivileged.name;
  MUST(db.Exec(kCtx, fmt::format("CREATE ROLE {} LOGIN", unprivileged.user)));
  // The new role needs the right to create tables in the schema. It still may not create the
  // extension, which is the failure wanted here.
  MUST(db.Exec(kCtx, "GRANT ALL ON SCHEMA public TO PUBLIC"));

  const test::LogCapture logs;
  ASSERT_OK(AutoMigrate(kCtx, MUST(db::OpenPostgres(kCtx, unprivileged))));
  EXPECT_TRUE(logs.Contains("failed to enable pgvector extension"));
  // The prefix is the context EnsureVectorColumns adds for the first table it handles. It returns
  // on that error, so case_studies is not tried.
  EXPECT_THAT(logs.Find("failed to create vector columns").value().fields["error"],
              StartsWith("knowledge_chunks.embedding: "));
  EXPECT_FALSE(MUST(db::PgColumnExists(kCtx, db, "knowledge_chunks", "embedding")));
}

// Turns a current database into an old one, then migrates it.
class OldDatabase : public ::testing::Test {
 protected:
  // Each statement is executed separately and in order, and a failing one is caught by MUST, so
  // the returned result speaks for AutoMigrate alone. A test may call this again to go on from the
  // state the last call left.
  Result<void> MigrateAfter(std::initializer_list<std::string_view> statements) {
    for (const std::string_view statement : statements) MUST(db_.Exec(kCtx, statement));
    return AutoMigrate(kCtx, db_);
  }

  std::vector<std::string> Select(std::string_view sql) const { return Texts(db_, sql); }

  // An index of that name is not enough. The state must be unique, which tells a rebuilt
  // idx_amoeba_role_day from the plain one a test puts under the same name.
  bool IsUnique(std::string_view index) const {
    return MUST(db::InspectIndex(kCtx, db_, index)) == db::IndexState::kUnique;
  }

  const test::EngineDatabase db_;
  // Constructed after db_, so it captures the migrations of the test and not the setting up of the
  // database. It gathers the entries of all migrations in one test.
  const test::LogCapture logs_;
};

// The lowest id of each group of duplicates survives, but a live row beats a deleted one. Chunks
// 3, 7 and 9 share position 0, so 3 stays; at position 1 the deleted 1 goes and 5 stays. Stats 1
// and 2 collapse into 1, while 3 has another role. Events 3 and 4 both stay, since an empty
// source_event_id is not a duplicate.
TEST_F(OldDatabase, LosesItsDuplicatesAndGetsUniqueIndexes) {
  ASSERT_OK(MigrateAfter({
      "DROP INDEX idx_knowledge_chunks_doc_chunk, idx_amoeba_role_day, "
      "idx_events_source_event_unique",
      "CREATE INDEX idx_amoeba_role_day ON amoeba_daily_stats (project_id, role_id, stat_date)",
      R"(INSERT INTO knowledge_chunks
           (id, chunk_id, kb_id, company_id, doc_id, chunk_index, content, deleted_at)
         SELECT id, id, 'kb', 'c', 'doc', position, 'text', deleted_at FROM (VALUES
           (7, 0, NULL), (3, 0, NULL), (9, 0, NULL), (1, 1, now()), (5, 1, NULL)
         ) chunks (id, position, deleted_at))",
      R"(INSERT INTO amoeba_daily_stats (id, project_id, role_id, stat_date) VALUES
         (1, 'p', 'a', '2024-05-01'), (2, 'p', 'a', '2024-05-01'), (3, 'p', 'b', '2024-05-01'))",
      R"(INSERT INTO events (id, event_id, source, source_event_id, event_type, title)
         SELECT id, id, 'mail', ref, 'message', '' FROM (VALUES
           (1, 'x'), (2, 'x'), (3, ''), (4, '')) events (id, ref))",
  }));
  EXPECT_THAT(Select("SELECT id FROM knowledge_chunks ORDER BY id"), ElementsAre("3", "5"));
  EXPECT_THAT(Select("SELECT id FROM amoeba_daily_stats ORDER BY id"), ElementsAre("1", "3"));
  EXPECT_THAT(Select("SELECT id FROM events ORDER BY id"), ElementsAre("1", "3", "4"));
  EXPECT_TRUE(IsUnique("idx_knowledge_chunks_doc_chunk"));
  EXPECT_TRUE(IsUnique("idx_amoeba_role_day"));
  EXPECT_TRUE(IsUnique("idx_events_source_event_unique"));
}

// Inactive agent 5 does not count as a rival, so 10 is the first active Writer and keeps the name.
// Agent 42 gets its id as a suffix. For 43 that name is already held by the deleted agent 50, so a
// further "-2" is added. Two renames are logged.
TEST_F(OldDatabase, RenamesAgentsThatShareAName) {
  ASSERT_OK(MigrateAfter({
      "DROP INDEX idx_agents_project_name_unique",
      R"(INSERT INTO agents (id, agent_id, project_id, name, role, owner_id, status, deleted_at)
         SELECT id, id, 'p', name, 'writer', 'u1', status, deleted_at FROM (VALUES
           (5, 'Writer', 'inactive', NULL), (10, 'Writer', 'active', NULL),
           (42, 'Writer', 'active', NULL), (43, 'Writer', 'active', NULL),
           (50, 'Writer-dup43', 'active', now())) agents (id, name, status, deleted_at))",
  }));
  EXPECT_THAT(Select("SELECT name FROM agents ORDER BY id"),
              ElementsAre("Writer", "Writer", "Writer-dup42", "Writer-dup43-2", "Writer-dup43"));
  EXPECT_EQ(logs_.Find("dedupe agents").value().fields["renamed"], "2");
  EXPECT_TRUE(IsUnique("idx_agents_project_name_unique"));
}

TEST_F(OldDatabase, MovesLegacyColumnsAndLeavesConflictsToAPerson) {
  ASSERT_OK(MigrateAfter({
      "INSERT INTO project_config (project_id, jsonl_poll_interval_sec) VALUES ('p', 45)",
      "ALTER TABLE project_config RENAME jsonl_poll_interval_sec TO json_l_poll_interval_sec",
      "ALTER TABLE share_configs ADD rate_limit_pm bigint",
      R"(INSERT INTO share_configs (id, share_id, project_id, token_hash, rate_limit_pm,
           rate_limit_per_min) VALUES (1, 'a', 'p', 'a', 30, 10), (2, 'b', 'p', 'b', 30, 25))",
  }));
  EXPECT_THAT(Select("SELECT jsonl_poll_interval_sec FROM project_config"), ElementsAre("45"));
  // Row 1 takes the legacy 30 over its 10. Row 2 differs too, but its 25 is kept and reported as
  // the one conflict, and the legacy column stays for someone to settle.
  EXPECT_THAT(Select("SELECT rate_limit_per_min FROM share_configs ORDER BY id"),
              ElementsAre("30", "25"));
  EXPECT_EQ(logs_.Find("再 DROP rate_limit_pm").value().fields["conflict_rows"], "1");

  // With both columns of row 2 at 25 and both of row 1 at 30, nothing is in conflict and the next
  // migration drops the legacy column.
  ASSERT_OK(MigrateAfter({"UPDATE share_configs SET rate_limit_pm = 25 WHERE id = 2"}));
  EXPECT_FALSE(MUST(db::PgColumnExists(kCtx, db_, "share_configs", "rate_limit_pm")));
}

TEST_F(OldDatabase, KeepsTheAgentsOfLegacyScalars) {
  ASSERT_OK(MigrateAfter({R"(
      INSERT INTO events (id, event_id, source, event_type, title, assigned_agents)
      SELECT id, id, 'mail', 'message', '', agents::jsonb FROM (VALUES
        (1, '""'), (2, '""'), (3, '"a1"'), (4, '"[\"a\",\"b\"]"'), (5, '"[1]"'), (6, '["c"]'),
        (7, 'null')) events (id, agents))"}));
  // Empty strings become empty lists and "a1" is wrapped. A string that itself spells a list of
  // strings is unpacked, as in row 4, but row 5 spells a list of numbers and is wrapped whole. The
  // real list in row 6 and the JSON null in row 7 stay as they are.
  EXPECT_THAT(
      Select("SELECT assigned_agents FROM events ORDER BY id"),
      ElementsAre("[]", "[]", R"(["a1"])", R"(["a", "b"])", R"(["[1]"])", R"(["c"])", "null"));
  auto fields = logs_.Find("ISSUE-W4-60").value().fields;
  // Rows 1 to 5 are strings; of these, 3, 4 and 5 are not empty.
  EXPECT_EQ(fields["scalar_rows"], "5");
  EXPECT_EQ(fields["non_empty_scalar_rows"], "3");
  EXPECT_EQ(logs_.FindAll().size(), 1u);
}

TEST_F(OldDatabase, GetsEmptyPauseReasonsAndARealVectorColumn) {
  ASSERT_OK(MigrateAfter({
      "ALTER TABLE auto_ops_meta ALTER guard_pause_reason DROP DEFAULT",
      "INSERT INTO auto_ops_meta (project_id, guard_paused) VALUES ('a', true), ('b', false)",
      "ALTER TABLE knowledge_chunks DROP embedding, ADD embedding text",
  }));
  // Leaves out the reason, so the next check covers the restored default as well as the two old
  // rows that were filled in.
  MUST(db_.Exec(kCtx, "INSERT INTO auto_ops_meta (project_id) VALUES ('c')"));
  EXPECT_THAT(Select("SELECT id FROM auto_ops_meta WHERE guard_pause_reason IS NULL"), IsEmpty());
  EXPECT_EQ(logs_.Find("ISSUE-W4-62").value().fields["paused_null_rows"], "1");
  // Index columns have pg_attribute rows called embedding too, so relkind keeps only those of
  // tables. The two results are knowledge_chunks and case_studies.
  EXPECT_THAT(Select("SELECT format_type(atttypid, atttypmod) FROM pg_attribute JOIN pg_class c ON "
                     "c.oid = attrelid WHERE attname = 'embedding' AND relkind = 'r'"),
              ElementsAre("vector(1024)", "vector(1024)"));
}

TEST_F(OldDatabase, RebuildsAListVectorIndexAsAGraphOnceAndKeepsAnyOtherKind) {
  ASSERT_OK(MigrateAfter({
      "DROP INDEX knowledge_chunks_embedding_idx, case_studies_embedding_idx",
      "CREATE INDEX knowledge_chunks_embedding_idx ON knowledge_chunks "
      "USING ivfflat (embedding vector_cosine_ops) WITH (lists = 100)",
      "CREATE INDEX case_studies_embedding_idx ON case_studies "
      "USING hnsw (embedding vector_cosine_ops) WITH (m = 8)",
  }));
  // A second start, so that the count of one below proves the rebuild is not repeated.
  ASSERT_OK(AutoMigrate(kCtx, db_));
  // Sorted by name, case_studies comes first and keeps its own m='8'. The ivfflat index of
  // knowledge_chunks is the one replaced.
  EXPECT_THAT(Select("SELECT indexdef FROM pg_indexes WHERE indexname LIKE '%_embedding_idx' "
                     "ORDER BY indexname"),
              ElementsAre(EndsWith("USING hnsw (embedding vector_cosine_ops) WITH (m='8')"),
                          EndsWith("USING hnsw (embedding vector_cosine_ops) "
                                   "WITH (m='16', ef_construction='128')")));
  EXPECT_EQ(logs_.Count("rebuilding vector index"), 1u);
  EXPECT_EQ(logs_.Find("rebuilding vector index").value().fields["index"],
            "knowledge_chunks_embedding_idx");
}

TEST_F(OldDatabase, StartsDespiteLesserTroubleButNotWithTablesThatCannotFit) {
  ASSERT_OK(MigrateAfter({
      "DROP INDEX idx_tbr_project_media_logref_unique",
      R"(INSERT INTO token_billing_records (project_id, log_ref)
         VALUES ('p', 'media:1'), ('p', 'media:1'))",
  }));
  EXPECT_TRUE(logs_.Contains("failed to create media billing partial unique index"));
  // The third argument stands in for the seeding step. Its error is logged and the start still
  // succeeds.
  EXPECT_OK(AutoMigrate(kCtx, db_, [](auto&, auto&) -> Result<void> { return Errorf("full"); }));
  EXPECT_EQ(logs_.Find("failed to seed role templates").value().fields["error"], "full");

  // Two rows with the same project_id keep the dropped index from being built again. Unlike the
  // billing index above, this one belongs to the tables step, whose failure stops the start.
  EXPECT_THAT(test::ErrorText(MigrateAfter({
                  "DROP INDEX idx_project_config_project_id",
                  "INSERT INTO project_config (project_id) VALUES ('p'), ('p')",
              })),
              StartsWith("auto migrate tables: "));
}

}  // namespace
}  // namespace loom::corvane::migrate
