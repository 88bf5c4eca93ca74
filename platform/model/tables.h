#pragma once

#include <vector>

#include "base/db/schema.h"

namespace loom::platform::model {

// Every table of the platform, in the order in which the migration synchronises them.
std::vector<const db::Schema*> AllTables();

}  // namespace loom::platform::model
