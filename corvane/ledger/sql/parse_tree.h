#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

namespace loom::corvane::ledger {

// What a statement touches in the eyes of PostgreSQL's own parser. The guard's tokenizer words the
// refusals; this has the last word, so that no difference between the two can hide anything.
struct ParsedQuery {
  // Each real table as often as it is read. Any schema but "public" stays part of the name.
  std::vector<std::string> tables;
  // Each function once, in the order written. Any schema but "pg_catalog" stays part of the name.
  std::vector<std::string> functions;
  // Each type that a value is cast to, once, in the order written, named as the functions are.
  std::vector<std::string> types;
  // Each value of the session that is read, such as "current_user", once.
  std::vector<std::string> session_values;
  // One SELECT, without set operations, INTO, writing queries or functions in the place of tables.
  bool is_plain_select = true;

  // The text that the outermost WHERE first of all requires `project_id` to equal, if it does.
  std::string required_project;
  // The names in the outermost FROM whose columns that WHERE sees neither renamed nor merged.
  std::vector<std::string> filtered_tables;
};

// Fails on a syntax error, and on a text too long or too deeply nested to be examined.
Result<ParsedQuery> ParseQuery(std::string_view sql);

// The parser recurses once per operator without watching its stack, so it takes no longer
// statement than this.
inline constexpr size_t kMaxStatementBytes = 16 * 1024;
Error StatementTooLong();

}  // namespace loom::corvane::ledger
