#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/safety/runtime_resetter.h"

namespace loom::corvane::safety {

struct RollbackResult {
  std::string entity_type;  // These three are the reverted entry's.
  std::string entity_id;
  std::string action;
  bool restored = false;  // False when the rollback is left to a person.
  std::string message;
};
JSON_FIELDS(RollbackResult, entity_type, entity_id, action, restored, message);

// Undoes entries of the change log. It writes only the database: a connector that is loaded keeps
// its definition until it is loaded again. Thread-safe.
class RollbackManager {
 public:
  RollbackManager(db::Database db, RuntimeResetter& resetter)
      : db_(std::move(db)), resetter_(resetter) {}

  // Restores the entry's entity from its rollback point, wholly or not at all, and then logs a
  // "revert" entry. When only that fails, the entity stays restored.
  Result<RollbackResult> Rollback(const Context& ctx, uint64_t change_log_id,
                                  std::string_view operator_name);

 private:
  // Gives the end of the result's message.
  std::string ResetBudgetRuntime(const Context& ctx, std::string_view project_id);

  const db::Database db_;
  RuntimeResetter& resetter_;
};

}  // namespace loom::corvane::safety
