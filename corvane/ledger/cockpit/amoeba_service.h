#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "corvane/ledger/cockpit/drill_down.h"

namespace loom::corvane::ledger {

// Each member is left out when empty. The dates are inclusive.
struct DailyStatFilter {
  std::string start_date;
  std::string end_date;
  std::string role_id;
};

// The daily figures of a project's roles, and what the roles charge one another. Thread-safe.
class AmoebaService {
 public:
  explicit AmoebaService(db::Database db) : db_(std::move(db)) {}

  // Newest first. What cannot be read is logged and left empty.
  db::Paged<model::AmoebaDailyStat> ListDaily(const Context& ctx, std::string_view project_id,
                                              const DailyStatFilter& filter,
                                              const Paging& paging) const;
  Result<AmoebaDrillDown> DrillDown(const Context& ctx, std::string_view project_id) const;

  Result<std::vector<model::AmoebaInternalPrice>> ListPrices(const Context& ctx,
                                                             std::string_view project_id) const;
  // Creates the price when its id is 0, else updates its project's price of that id or fails with
  // code 4000.
  Result<void> SavePrice(const Context& ctx, model::AmoebaInternalPrice price) const;

 private:
  template <typename R>
  db::Query<R> RowsOf(const Context& ctx, std::string_view project_id) const {
    return db_.From<R>(ctx).Where("project_id = ?", project_id);
  }

  const db::Database db_;
};

}  // namespace loom::corvane::ledger
