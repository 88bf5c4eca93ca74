#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/ledger.h"

namespace loom::corvane::ledger {

struct EntryInput {
  std::string type;      // A model::LedgerType.
  std::string category;  // A model::LedgerCategory.
  double amount = 0;
  std::string description;
  std::string reference;
  std::optional<Time> occurred_at;  // Absent: now.
};
JSON_FIELDS(EntryInput, type, category, amount, description, reference, occurred_at);

// A project's entries that occurred within the bounds, both inclusive.
struct Period {
  uint64_t project_id = 0;
  std::optional<Time> start;
  std::optional<Time> end;
};

struct ListQuery {
  Period period;
  std::string type;  // Empty for any.
  std::string category;
  Paging paging;
};

struct Summary {
  double total_income = 0;
  double total_expense = 0;
  double net_profit = 0;
  int64_t entry_count = 0;
};
JSON_FIELDS(Summary, total_income, total_expense, net_profit, entry_count);

struct CategoryStat {
  std::string type;
  std::string category;
  double total = 0;
  int64_t cnt = 0;
};
JSON_FIELDS(CategoryStat, type, category, total, cnt);

struct TimePoint {
  std::string bucket;
  double income = 0;
  double expense = 0;
};
JSON_FIELDS(TimePoint, bucket, income, expense);

// The projects' income and expenses. Thread-safe.
class EntryBook {
 public:
  explicit EntryBook(db::Database db) : db_(std::move(db)) {}

  // Gives the entry as stored. Invalid input is code 1001; long texts are cut. Features add
  // entries through Service, which also has the budget checked.
  Result<model::ProjectLedger> AddEntry(const Context& ctx, uint64_t project_id,
                                        const EntryInput& input) const;

  // Newest first.
  Result<db::Paged<model::ProjectLedger>> ListEntries(const Context& ctx,
                                                      const ListQuery& query) const;
  // The sum of the entries of one model::LedgerType.
  Result<double> Total(const Context& ctx, const Period& period, std::string_view type) const;
  Result<Summary> ProjectSummary(const Context& ctx, const Period& period) const;
  Result<std::vector<CategoryStat>> CategoryBreakdown(const Context& ctx,
                                                      const Period& period) const;
  // By "day" (also when empty), "week", "month" or "quarter"; anything else is code 1001.
  Result<std::vector<TimePoint>> TimeSeries(const Context& ctx, const Period& period,
                                            std::string_view granularity) const;

 private:
  db::Query<model::ProjectLedger> Within(const Context& ctx, const Period& period) const;

  const db::Database db_;
};

}  // namespace loom::corvane::ledger
