#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::corvane::ledger {

// Confines a statement that has passed CheckSQL to one project's rows. A project-scoped table must
// be the only table and stand in the outermost query; any shape that leaves a doubt is refused. A
// statement over shared tables, and any statement for project 0, comes back unchanged.
Result<std::string> InjectProjectID(std::string_view sql, uint64_t project_id);

// Makes a statement that InjectProjectID has confined read its scoped table through a fence.
// PostgreSQL tests conditions in any order, so without one the statement's own conditions would
// meet other projects' rows, and could quote them in an error.
Result<std::string> FenceScopedTable(std::string_view sql, uint64_t project_id);

}  // namespace loom::corvane::ledger
