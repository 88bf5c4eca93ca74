/*
 * Runs the migration on a test database before each test and checks what a second run does. Two of
 * the tests first damage the schema or add clashing rows through raw SQL. The outcome is read back
 * from the catalog, the rows and the captured log.
 */
#include "platform/migrate/migrate.h"

#include "base/db/postgres/catalog.h"
#include "testing/basics/assertions.h"
#include "testing/database/database.h"
#include "testing/log/log_capture.h"

namespace loom::platform::migrate {
namespace {

class PlatformMigration : public testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(AutoMigrate(ctx_, db_)); }

  void Exec(std::initializer_list<std::string_view> statements) const {
    for (const auto statement : statements) MUST(db_.Exec(ctx_, statement));
  }
  std::string Select(std::string_view sql) const {
    return MUST(db_.ScanOne<std::string>(ctx_, sql));
  }

  // Constructed before SetUp runs, so a check for an empty log covers the first migration as well
  // as the second.
  const test::LogCapture logs_;
  const Context ctx_ = Context::Background();
  const test::TestDatabase db_;
};

TEST_F(PlatformMigration, BuildsTheSchemaAndCanRunAgain) {
  ASSERT_OK(AutoMigrate(ctx_, db_));
  // One for each entry of AllTables; a table added there changes this number.
  EXPECT_EQ(Select("SELECT COUNT(*)::text FROM pg_tables WHERE schemaname = 'public'"), "22");
  EXPECT_EQ(logs_.Text(), "");
}

TEST_F(PlatformMigration, RepairsAnOldSchemaAndKeepsItsData) {
  // The plain index takes the unique one's name, so a repair that looked at names alone would miss
  // it.
  Exec(
      {"DROP INDEX idx_governance_audit_reports_report_ref, idx_company_user",
       "CREATE INDEX idx_company_user ON members (company_id, user_id)",
       "ALTER TABLE project_budgets ALTER COLUMN used_amount TYPE numeric(12,2)",
       "INSERT INTO project_budgets (project_id, used_amount) VALUES (1, 3.25)",
       R"(INSERT INTO governance_audit_reports (id, project_id, instance_id, report_type, report_ref)
           SELECT id, 1, 1, 't', ref
           FROM (VALUES (9, 'a'), (7, 'a'), (12, 'a'), (13, ''), (14, '')) AS old (id, ref))"});
  ASSERT_OK(AutoMigrate(ctx_, db_));

  // Of the ids 7, 9 and 12 that share 'a', the lowest stays, though 9 was listed first. Empty refs
  // do not count as repeats, so 13 and 14 both stay.
  EXPECT_EQ(Select("SELECT string_agg(id::text, ' ' ORDER BY id) FROM governance_audit_reports"),
            "7 13 14");
  EXPECT_EQ(Select("SELECT used_amount::text FROM project_budgets"), "3.2500");
  EXPECT_EQ(logs_.Find("精度已放宽").value().fields["from_scale"], "2");
  EXPECT_EQ(MUST(db::InspectIndex(ctx_, db_, "idx_company_user")), db::IndexState::kUnique);
}

TEST_F(PlatformMigration, RepeatedIdempotencyKeysAreReportedButDoNotStopIt) {
  // Two projects of company 1 share the key 'k', so the unique index cannot be built again.
  Exec({"DROP INDEX uq_projects_company_idem",
        "INSERT INTO projects (company_id, owner_id, name, idempotency_key) "
        "VALUES (1, 1, 'a', 'k'), (1, 1, 'b', 'k')"});
  ASSERT_OK(AutoMigrate(ctx_, db_));
  EXPECT_EQ(logs_.Find("42P10").value().fields["index"], "uq_projects_company_idem");
}

}  // namespace
}  // namespace loom::platform::migrate
