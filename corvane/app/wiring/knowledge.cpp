/*
 * Builds the knowledge pipeline with its search, maintenance, cases and advisor over one database,
 * and corrects the stored knowledge base counts once at construction.
 */
#include "corvane/app/wiring/knowledge.h"

#include "base/log/log.h"
#include "base/os/path.h"
#include "corvane/app/wiring/backups.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

Knowledge::Knowledge(Core& core, ModelAccess& models)
    : pipeline(core.db, models.embeddings, core.config.knowledge, core.store_room, core.row_room,
               os::JoinPath(BackupDirectory(), "restore"), core.clock),
      search(core.db, models.embeddings),
      maintenance(core.db, pipeline, core.clock),
      cases(core.db, core.row_room, models.embeddings),
      advisor(core.db, core.row_room, models.gateway, models.tool_registry, search, cases) {
  const auto corrected = pipeline.store().ReconcileKBCounts(Context::Background());
  // WarnIfFailed is true on success, and && stops otherwise, so the number is read only when there
  // is one. With 3 corrected the count is logged, with 0 nothing is, and a failure is warned of
  // while construction goes on.
  if (log::WarnIfFailed(corrected, "reconcile kb counts failed at startup") && *corrected > 0) {
    log::Info("reconcile kb counts at startup done", {{"corrected", *corrected}});
  }
}

void Knowledge::BindRoutes(const handler::RouteGroups& groups) {
  knowledge_handler.BindRoutes(groups);
  guided_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
