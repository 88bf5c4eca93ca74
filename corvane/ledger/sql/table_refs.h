#pragma once

#include <string>
#include <vector>

#include "corvane/ledger/sql/tokenizer.h"

namespace loom::corvane::ledger {

// A name that stands where a table is expected.
struct TableRef {
  std::string name;  // In lower case, without its schema.
  std::string raw;   // For messages.
  size_t index = 0;  // Of its token.
  int depth = 0;
  bool is_cte = false;           // It means a query of the leading WITH list that has ended.
  bool renames_columns = false;  // Its alias has a column list.
};

struct TableScan {
  std::vector<TableRef> refs;
  std::vector<std::string> unresolvable;  // Describes each item that could not be followed.
  bool has_relation_keyword = false;

  bool FoundNoTable() const { return has_relation_keyword && refs.empty(); }
};

// Records or describes every item after FROM, JOIN, INTO, UPDATE and TABLE, at any depth. The FROM
// of "EXTRACT(YEAR FROM x)" counts too.
TableScan ScanTableRefs(const SqlTokens& tokens);

}  // namespace loom::corvane::ledger
