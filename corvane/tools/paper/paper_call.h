#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/ledger/paper/book.h"

namespace loom::corvane::tools {

// One call of a paper tool, bound to the project of its run.
struct PaperCall {
  paper::Book book() const { return {ctx, db, project}; }

  const Context& ctx;
  const db::Database& db;
  const Json& arguments;
  uint64_t project = 0;
  std::string project_text;
};

// A list's texts and numbers, or the pieces of a text between its commas. Nothing is trimmed.
std::vector<std::string> PaperStringList(const Json& value);

}  // namespace loom::corvane::tools
