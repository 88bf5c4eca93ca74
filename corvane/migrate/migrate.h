// Brings the engine's database to the shape that the records declare.
#pragma once

#include <functional>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::corvane::migrate {

// Fills the role library when it is empty. It belongs to a higher package, so the caller brings it.
using RoleTemplateSeeder = std::function<Result<void>(const Context&, const db::Database&)>;

// Repairs what earlier versions wrote, synchronises every table and adds the indexes and vector
// columns that records cannot declare. Run it before anything else uses the database; a second run
// changes nothing. It fails only when the tables cannot be made to fit the records. Other trouble
// is logged, so that a database with an unusual history still comes up.
Result<void> AutoMigrate(const Context& ctx, const db::Database& db,
                         const RoleTemplateSeeder& seed_role_templates = nullptr);

}  // namespace loom::corvane::migrate
