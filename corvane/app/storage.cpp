/*
 * Opens the engine's database at start and leaves it migrated. OpenStorage connects, migrates with
 * the role templates as seed, then, outside multi-project mode, sees to the configured project's
 * row. A failed connection or migration ends the process, while a failure over the row is logged
 * as a warning and the engine starts regardless.
 */
#include "corvane/app/storage.h"

#include "base/log/log.h"
#include "corvane/agent/org/roles/role_template_store.h"
#include "corvane/database/new_db.h"
#include "corvane/migrate/migrate.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::app {
namespace {

void CreateProjectRow(const Context& ctx, const db::Database& db, const config::Config& config) {
  model::ProjectConfig row{.project_id = config.platform.project_id,
                           .project_name = config.project.name,
                           .company_name = config.project.company,
                           .description = config.project.description,
                           .run_mode = model::RunMode::kSemiAuto,
                           .status = model::ProjectStatus::kActive,
                           .config = "{}",
                           .auto_ops_enabled = true};
  // WarnIfFailed returns whether the call succeeded, so the success line is logged only for a row
  // that was written.
  if (log::WarnIfFailed(db.Create(ctx, row), "init default project_config failed")) {
    log::Info("default project_config created", {{"project_id", row.project_id}});
  }
}

// An engine whose project id was changed keeps its settings: its first row takes the new id.
void EnsureProjectRow(const Context& ctx, const db::Database& db, const config::Config& config) {
  const std::string& project_id = config.platform.project_id;
  const auto rows = db.From<model::ProjectConfig>(ctx);
  // A failed query counts as "not there" and goes on to the lookup below.
  if (rows.Where("project_id = ?", project_id).Exists().value_or(false)) return;

  // Both a failed lookup and an empty table give nullopt here, and either leads to an attempt to
  // create the row.
  const auto first = rows.FirstOrNone().value_or(std::nullopt);
  if (!first) return CreateProjectRow(ctx, db, config);
  // With a first row of project "a" and "b" configured, that row becomes "b" and keeps its other
  // columns. The row is found by its id, so no other row changes.
  if (log::WarnIfFailed(rows.WhereID(first->id).Update({{"project_id", project_id}}),
                        "update project_config project_id failed")) {
    log::Info("project_config project_id updated",
              {{"old", first->project_id}, {"new", project_id}});
  }
}

}  // namespace

db::Database OpenStorage(const config::Config& config, Clock& clock) {
  const Context ctx = Context::Background();
  const Result<db::Database> db = database::NewDB(ctx, config.database, clock);
  // Fatal does not return, so the dereferences of db below are reached only with a connection.
  if (!db) log::Fatal("connect database failed", {{"error", db.error()}});
  log::Info("database connected", {{"host", config.database.host},
                                   {"port", config.database.port},
                                   {"db", config.database.name}});

  const Result<void> migrated = migrate::AutoMigrate(ctx, *db, agent::SeedRoleTemplates);
  if (!migrated) log::Fatal("auto migrate failed", {{"error", migrated.error()}});
  log::Info("auto migrate completed");

  // On a host the first row may belong to any of several projects, and renaming it would hand that
  // project's settings to the configured id.
  if (config.platform.multi_project) {
    log::Info("多项目宿主模式：跳过 project_config 单项目兜底改名逻辑（FIX-012 §3.6）");
  } else {
    EnsureProjectRow(ctx, *db, config);
  }
  return *db;
}

}  // namespace loom::corvane::app
