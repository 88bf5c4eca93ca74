#pragma once

#include <string_view>

#include "base/db/database.h"
#include "corvane/model/interaction.h"

namespace loom::corvane::repository {

// The exchanges of the guided chat and the feedback on them. Thread-safe.
class InteractionLogRepository {
 public:
  explicit InteractionLogRepository(db::Database db) : db_(std::move(db)) {}

  // ErrorKind::kNotFound when there is none.
  Result<model::InteractionLog> GetByID(const Context& ctx, uint64_t id) const;
  // A missing row is no error.
  Result<void> UpdateFeedback(const Context& ctx, uint64_t id, std::string_view type,
                              std::string_view note) const;

 private:
  db::Database db_;
};

}  // namespace loom::corvane::repository
