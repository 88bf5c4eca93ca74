// Values that earlier versions wrote in a form that today's records do not expect.
#pragma once

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::corvane::migrate {

// Turns each JSON string in events.assigned_agents into the array that it stands for.
Result<void> ConvergeLegacyScalarJSONArrays(const Context& ctx, const db::Database& db);

// Replaces NULL in auto_ops_meta.guard_pause_reason by empty text, and makes that the default.
Result<void> ConvergeGuardPauseReasonNULL(const Context& ctx, const db::Database& db);

}  // namespace loom::corvane::migrate
