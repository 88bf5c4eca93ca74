#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"

namespace loom::corvane::ledger {

inline constexpr Duration kDefaultAISQLTimeout = std::chrono::seconds(8);
// Of the cells of one answer. Far beyond what a question about a ledger needs; an answer that
// would pass it is refused as it is read, so that no request holds much more than this.
inline constexpr size_t kMaxAnswerBytes = size_t{4} << 20;
inline constexpr auto kAISQLTimeoutVariable = "QX_AI_SQL_TIMEOUT_MS";

// The variable's milliseconds unless its text is blank, else the configured limit. A value that is
// not positive gives the default.
Duration ResolveAISQLTimeout(Duration configured, std::string_view variable_text);

// The only way by which SQL from outside reaches the database. Thread-safe.
class QueryRunner {
 public:
  QueryRunner(db::Database db, Duration timeout) : db_(std::move(db)), timeout_(timeout) {}

  Duration timeout() const { return timeout_; }

  // Checks the statement, confines it to the project and runs it read-only. Gives at most
  // kMaxQueryRows objects keyed by column name; a repeated name gets a suffix, as in "sum_2".
  // Refusals, an answer beyond kMaxAnswerBytes, the time limit and cancellation are code 1001.
  Result<std::vector<Json>> ExecuteSQL(const Context& ctx, uint64_t project_id,
                                       std::string_view sql) const;

 private:
  Result<db::Rows> FetchReadOnly(const Context& ctx, std::string_view sql) const;

  const db::Database db_;
  const Duration timeout_;
};

}  // namespace loom::corvane::ledger
