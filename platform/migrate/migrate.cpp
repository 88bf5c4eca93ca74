/*
 * Brings the database to the schema that the platform's tables describe. Old data and indexes are
 * put right first, then the schema is synchronised, and comments and the partial index follow,
 * since they need the tables to exist. The final check looks at the indexes after each step that
 * could create them.
 */
#include "platform/migrate/migrate.h"

#include <string_view>

#include "base/db/postgres/catalog.h"
#include "base/log/log.h"
#include "platform/model/tables.h"

namespace loom::platform::migrate {
namespace {

constexpr int64_t kUsedAmountScale = 4;

// Writers with conflict clauses fail without these.
constexpr std::string_view kRequiredUniqueIndexes[] = {
    "idx_governance_audit_reports_report_ref", "idx_token_billing_reports_report_id",
    "idx_company_user", "idx_platform_project", "uq_projects_company_idem"};

constexpr std::string_view kColumnComments[] = {
    "COMMENT ON COLUMN chat_conv_mappings.platform_id IS 'platform conversation id'",
    "COMMENT ON COLUMN chat_conv_mappings.project_id IS 'project id'",
    "COMMENT ON COLUMN chat_conv_mappings.qx_conv_id IS 'engine conversation id'",
};

// Empty references become NULL, which a unique index lets repeat.
Result<void> DedupeGovernanceReports(const Context& ctx, const db::Database& db) {
  // A new database has no such table yet; SyncSchema comes later.
  if (!db::HasTable(ctx, db, "governance_audit_reports")) return {};
  TRY(db.Exec(ctx, "UPDATE governance_audit_reports SET report_ref = NULL WHERE report_ref = ''"));
  // The lowest id survives: of rows 3, 5 and 9 with one reference, 3 stays. NULL equals nothing,
  // so the update above must come first, or all reports with an empty reference but one would be
  // deleted.
  TRY(db.Exec(ctx, R"(
      DELETE FROM governance_audit_reports later USING governance_audit_reports earlier
      WHERE earlier.report_ref = later.report_ref AND earlier.id < later.id)"));
  return {};
}

Result<void> WidenBudgetUsedAmountScale(const Context& ctx, const db::Database& db) {
  if (!db::HasTable(ctx, db, "project_budgets")) return {};
  // MIN gives a row even when nothing matches, and a NULL scale counts as 0. Scale 2 is widened,
  // while 4 or more is left alone, so a repeated run changes nothing.
  const auto scale = TRY(db.ScanOne<int64_t>(ctx, R"(
      SELECT COALESCE(MIN(numeric_scale), 0) FROM information_schema.columns
      WHERE table_name = 'project_budgets' AND column_name = 'used_amount')"));
  if (scale >= kUsedAmountScale) return {};
  TRY(db.Exec(ctx, "ALTER TABLE project_budgets ALTER COLUMN used_amount TYPE numeric(12,4)"));
  log::Warn("ISSUE-W4-29：project_budgets.used_amount 精度已放宽为 numeric(12,4)",
            {{"from_scale", scale}});
  return {};
}

void EnsureProjectIdempotencyIndex(const Context& ctx, const db::Database& db) {
  // Projects without a key stay outside the index and may repeat; two companies may use the same
  // key.
  const auto created = db.Exec(ctx, R"(
      CREATE UNIQUE INDEX IF NOT EXISTS uq_projects_company_idem
      ON projects (company_id, idempotency_key) WHERE idempotency_key <> '')");
  log::ErrorIfFailed(created,
                     "创建 projects 幂等部分唯一索引失败，并发重复创建失去库级兜底，请检查迁移");
}

}  // namespace

Result<void> AutoMigrate(const Context& ctx, const db::Database& db) {
  TRY(DedupeGovernanceReports(ctx, db));
  // This follows the removal of duplicates because a unique index cannot be built over them.
  db::RepairNonUniqueIndexes(ctx, db, kRequiredUniqueIndexes);
  TRY(WidenBudgetUsedAmountScale(ctx, db));
  TRY(db.SyncSchema(ctx, model::AllTables()));
  for (const std::string_view comment : kColumnComments) TRY(db.Exec(ctx, comment));
  EnsureProjectIdempotencyIndex(ctx, db);
  db::VerifyRequiredUniqueIndexes(ctx, db, kRequiredUniqueIndexes);
  return {};
}

}  // namespace loom::platform::migrate
