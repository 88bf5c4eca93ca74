/*
 * Wires the ledger phase. One budget watch is shared by the service and its handler, and its hook
 * pauses a project's queued tasks when the budget runs out. The query runner and the analyst are
 * built apart and meet in the analysis handler.
 */
#include "corvane/app/wiring/ledger.h"

#include "base/core/duration.h"
#include "base/log/log.h"
#include "base/os/environment.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/model/task_queue.h"

namespace loom::corvane::wiring {
namespace {

ledger::BudgetHooks::Hook NewProjectPausedHook(const db::Database& db) {
  using Status = model::QueuedTaskStatus;
  // Captures db by value, so the hook does not depend on this function's parameter after the
  // return.
  return [db](const Context& ctx, uint64_t project, std::string_view reason) -> Result<void> {
    const std::string project_id = std::to_string(project);
    log::Warn("budget exhausted, pausing project tasks",
              {{"project", project}, {"project_id", project_id}, {"reason", reason}});
    // The id is matched as text: project 42 looks for project_id "42". Pending and running tasks
    // become paused, other states stay as they are, and a failed update is returned to the hook's
    // caller.
    TRY(db.From<model::TaskQueue>(ctx)
            .Where("project_id = ? AND status IN (?, ?)", project_id, Status::kPending,
                   Status::kRunning)
            .Update({{"status", Status::kPaused}}));
    return {};
  };
}

}  // namespace

Ledger::Ledger(Core& core, ModelAccess& models)
    : budget_watch(core.db, {.project_paused = NewProjectPausedHook(core.db)}),
      service(core.db, core.row_room, budget_watch),
      cards(core.db, core.row_room),
      queries(core.db, ledger::ResolveAISQLTimeout(core.config.ledger.ai_sql_timeout,
                                                   os::GetEnv(ledger::kAISQLTimeoutVariable))),
      analyst(models.gateway),
      amoeba(core.db, core.row_room),
      cockpit(core.db),
      ledger_handler(service, budget_watch, cards),
      analysis_handler(analyst, queries),
      cockpit_handler(amoeba, cockpit) {
  // Reads the timeout back from the runner, so the log shows the resolved value and not the raw
  // setting.
  log::Info("AI SQL 语句级超时已生效", {{"ai_sql_timeout", FormatDuration(queries.timeout())}});
}

void Ledger::BindRoutes(const handler::RouteGroups& groups) {
  ledger_handler.BindRoutes(groups);
  analysis_handler.BindRoutes(groups);
  cockpit_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
