#include "corvane/migrate/migrate.h"

#include <string_view>

#include "base/db/postgres/catalog.h"
#include "base/log/log.h"
#include "corvane/migrate/duplicates.h"
#include "corvane/migrate/legacy_columns.h"
#include "corvane/migrate/legacy_values.h"
#include "corvane/migrate/vector_columns.h"
#include "corvane/model/tables.h"

namespace loom::corvane::migrate {
namespace {

constexpr std::string_view kAgentNameIndex = "idx_agents_project_name_unique";
constexpr std::string_view kEventIndex = "idx_events_source_event_unique";
constexpr std::string_view kMediaBillingIndex = "idx_tbr_project_media_logref_unique";

// Writers with conflict clauses fail without these.
constexpr std::string_view kRequiredUniqueIndexes[] = {
    "idx_amoeba_role_day", "idx_knowledge_chunks_doc_chunk", kAgentNameIndex};

void CreatePartialUniqueIndexes(const Context& ctx, const db::Database& db) {
  // Even where the index is there, CREATE INDEX waits for every transaction that writes the
  // table, as one of billing does: a start with its indexes in place asks the catalogue alone.
  const auto create = [&](std::string_view name, std::string_view target,
                          std::string_view rows) -> Result<void> {
    if (db::InspectIndex(ctx, db, name).value_or(db::IndexState::kMissing) !=
        db::IndexState::kMissing) {
      return {};
    }
    TRY(db.Exec(ctx, fmt::format("CREATE UNIQUE INDEX IF NOT EXISTS {} ON {} WHERE {}", name,
                                 target, rows)));
    return {};
  };
  log::WarnIfFailed(create(kAgentNameIndex, "agents (project_id, name)", kAgentHoldsItsName),
                    "failed to create agents(project_id,name) partial unique index");

  log::WarnIfFailed(DedupeEvents(ctx, db), "failed to dedupe events before unique index");
  log::WarnIfFailed(
      create(kEventIndex, "events (source, source_event_id)", "source_event_id <> ''"),
      "failed to create events dedupe partial unique index");

  log::WarnIfFailed(
      create(kMediaBillingIndex, "token_billing_records (project_id, log_ref)",
             "log_ref LIKE 'media:%'"),
      "failed to create media billing partial unique index (token_billing_records(project_id, "
      "log_ref) WHERE log_ref LIKE 'media:%')；存量重复 media 行可能导致；"
      "媒体入账去重退化为应用层，请人工核对后清理重复行再重启",
      {{"index", kMediaBillingIndex}});
}

}  // namespace

Result<void> AutoMigrate(const Context& ctx, const db::Database& db,
                         const RoleTemplateSeeder& seed_role_templates) {
  log::WarnIfFailed(db.Exec(ctx, "CREATE EXTENSION IF NOT EXISTS vector"),
                    "failed to enable pgvector extension (may need manual install)");

  // The synchronisation cannot build a unique index over duplicates, keeps any index whose name it
  // finds, and would add a renamed column beside the old one.
  DedupeBeforeUniqueIndex(ctx, db);
  db::RepairNonUniqueIndexes(ctx, db, kRequiredUniqueIndexes);
  TRY(RenameLegacyColumns(ctx, db));
  TRY(ConvergeLegacyScalarJSONArrays(ctx, db));

  const auto tables = model::AllTables();
  TRY(db.SyncSchema(ctx, {tables.begin(), tables.end()}), "auto migrate tables");

  CreatePartialUniqueIndexes(ctx, db);
  if (seed_role_templates) {
    log::WarnIfFailed(seed_role_templates(ctx, db), "failed to seed role templates");
  }
  log::WarnIfFailed(EnsureVectorColumns(ctx, db),
                    "failed to create vector columns (pgvector may not be installed)");
  db::VerifyRequiredUniqueIndexes(ctx, db, kRequiredUniqueIndexes);
  log::WarnIfFailed(ConvergeGuardPauseReasonNULL(ctx, db),
                    "ISSUE-W4-62：guard_pause_reason 的 NULL 写侧收敛未执行完成"
                    "（读侧 COALESCE 容错仍在位，不阻断启动）");
  return {};
}

}  // namespace loom::corvane::migrate
