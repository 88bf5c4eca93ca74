#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// An entry of the audit trail of changes to configuration and entities.
struct ChangeLog {
  uint64_t id = 0;
  std::string project_id;
  std::string entity_type;  // Kind of entity changed (for example "project_config", "org").
  std::string entity_id;
  std::string action;  // What was done (for example "terminate", "transition", "regulation").
  std::string detail;  // JSON object.
  std::string reason;
  std::string operator_;  // "u" and a user id, "system", "anonymous" or a component.
  std::string rollback_point;
  Time created_at;

  static const db::Table<ChangeLog>& Table();
};

}  // namespace loom::corvane::model
