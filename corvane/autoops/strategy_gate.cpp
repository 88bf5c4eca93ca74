/*
 * Looks for a confirmed session that was not abandoned, first among the project's own and then, if
 * the scope allows it, among those without a project.
 */
#include "corvane/autoops/strategy_gate.h"

#include "corvane/model/guided_session.h"

namespace loom::corvane::autoops {

Result<bool> ConfirmedStrategyState(const Context& ctx, const db::Database& db,
                                    std::string_view project_id, SessionScope scope) {
  // COALESCE keeps the sessions whose status is NULL, which a bare <> would drop.
  const auto confirmed = db.From<model::GuidedSession>(ctx).Where(
      "strategy_confirmed AND COALESCE(status, '') <> ?", model::GuidedSessionStatus::kAbandoned);
  if (TRY(confirmed.Where("project_id = ?", project_id).Exists())) return true;
  if (scope == SessionScope::kProjectOnly) return false;
  return confirmed.Where("project_id IS NULL OR project_id = ''").Exists();
}

}  // namespace loom::corvane::autoops
