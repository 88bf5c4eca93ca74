#pragma once

#include <span>

#include "base/db/schema.h"

namespace loom::corvane::model {

// Every table of the engine, in the order in which the migration synchronises them.
std::span<const db::Schema* const> AllTables();

}  // namespace loom::corvane::model
