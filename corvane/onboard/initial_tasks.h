#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/runtime/decompose/decomposer.h"

namespace loom::corvane::onboard {

struct PersistedTasks {
  std::vector<std::string> ids;  // In the order of the sub-tasks.
  Result<void> outcome;          // The first insert that failed. The others were still tried.
};

// Makes a pending auto-ops task of each sub-task, unless one of `landed_ids` has its name already.
PersistedTasks PersistInitialTasks(const Context& ctx, const db::Database& db,
                                   std::string_view project_id,
                                   const std::vector<agent::SubTaskDef>& sub_tasks,
                                   const std::vector<std::string>& landed_ids);

}  // namespace loom::corvane::onboard
