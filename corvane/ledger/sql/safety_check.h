#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace loom::corvane::ledger {

inline constexpr int64_t kMaxQueryRows = 1000;

struct SafetyResult {
  bool ok = false;  // Exactly when there are no errors.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string sanitized_sql;  // Only when ok: the statement with a LIMIT of at most kMaxQueryRows.
};
JSON_FIELDS(SafetyResult, ok, OMIT_EMPTY(errors, warnings, sanitized_sql));

// Decides whether a statement from outside may run at all: it must be one read-only query over
// allowed tables and functions. It still has to be confined by InjectProjectID.
SafetyResult CheckSQL(std::string_view raw_sql);

}  // namespace loom::corvane::ledger
