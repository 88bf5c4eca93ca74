#pragma once

#include <string_view>

#include "base/db/database.h"

namespace loom::corvane::autoops {

// Which onboarding sessions may speak for a project. On an engine that serves a single project,
// those that name no project are its own too.
enum class SessionScope { kProjectOnly, kProjectOrUnassigned };

// Whether a person has confirmed the project's execution strategy.
Result<bool> ConfirmedStrategyState(const Context& ctx, const db::Database& db,
                                    std::string_view project_id, SessionScope scope);

}  // namespace loom::corvane::autoops
