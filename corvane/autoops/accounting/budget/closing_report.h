#pragma once

#include <string_view>

#include "base/db/database.h"
#include "corvane/model/ai_report.h"

namespace loom::corvane::autoops {

// Sums up a project's goals, tasks, money and knowledge, and stores that as a report of the type
// "closing". A figure that cannot be read is 0.
Result<model::AIReport> GenerateClosingReport(const Context& ctx, const db::Database& db,
                                              std::string_view project_id);

// The newest one that is stored, deleted or not.
Result<model::AIReport> FindClosingReport(const Context& ctx, const db::Database& db,
                                          std::string_view project_id);

}  // namespace loom::corvane::autoops
