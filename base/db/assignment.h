#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/db/value.h"

namespace loom::db {

// One column of an update. Give what the record's member would hold: an encoded column is encoded
// here too, and empty text in a jsonb column becomes NULL.
struct Assignment {
  std::string column;
  Value value;
};

// {{"status", kDone}, {"error", std::nullopt}, {"runs", db::Expr("runs + 1")}}
using Assignments = std::vector<Assignment>;

// For Upsert: sets `column` to the value that the refused insert had for it.
Assignment Excluded(std::string_view column);

}  // namespace loom::db
