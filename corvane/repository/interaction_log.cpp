/*
 * Fetches one logged exchange by its id and writes the feedback on it, with no state but the
 * database handle.
 */
#include "corvane/repository/interaction_log.h"

namespace loom::corvane::repository {

using model::InteractionLog;

Result<InteractionLog> InteractionLogRepository::GetByID(const Context& ctx, uint64_t id) const {
  return db_.From<InteractionLog>(ctx).WhereID(id).First();
}

Result<void> InteractionLogRepository::UpdateFeedback(const Context& ctx, uint64_t id,
                                                      std::string_view type,
                                                      std::string_view note) const {
  // Both columns are set in one update, so an earlier type and note are replaced together.
  TRY(db_.From<InteractionLog>(ctx).WhereID(id).Update(
      {{"feedback_type", type}, {"feedback_note", note}}));
  return {};
}

}  // namespace loom::corvane::repository
