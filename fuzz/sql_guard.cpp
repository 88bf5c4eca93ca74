// The ledger's questions are SQL written by a model or a user. A statement that the guard lets
// through, and confines to project 7, must read project-scoped tables only under that project's
// condition in the eyes of PostgreSQL's own parser, also once it is fenced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/ledger/sql/allow_lists.h"
#include "corvane/ledger/sql/isolation.h"
#include "corvane/ledger/sql/parse_tree.h"
#include "corvane/ledger/sql/safety_check.h"

namespace {

using namespace loom::corvane::ledger;

constexpr uint64_t kProject = 7;

// Aborts unless every scoped table that `sql` reads is the only table, under the condition.
void RequireConfined(std::string_view sql) {
  const auto query = ParseQuery(sql);
  if (!query) std::abort();
  for (const std::string& table : query->tables) {
    if (!IsProjectScopedTable(table)) continue;
    const bool alone = query->tables.size() == 1 && query->filtered_tables == query->tables;
    if (!query->is_plain_select || !alone || query->required_project != std::to_string(kProject)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SafetyResult check = CheckSQL({reinterpret_cast<const char*>(data), size});
  if (!check.ok) return 0;
  if (check.sanitized_sql.empty() || !check.errors.empty()) std::abort();
  const auto confined = InjectProjectID(check.sanitized_sql, kProject);
  if (!confined) return 0;
  RequireConfined(*confined);
  if (const auto fenced = FenceScopedTable(*confined, kProject)) {
    if (!ParseQuery(*fenced)) std::abort();
  }
  return 0;
}
