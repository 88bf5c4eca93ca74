#pragma once

#include "base/db/database.h"

namespace loom::corvane::templates {

// Inserts those of the templates that the engine ships whose names are free. Changes no row.
Result<void> SeedBuiltinTemplates(const Context& ctx, const db::Database& db);

}  // namespace loom::corvane::templates
