#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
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
  // New prices count with the project's rows (`rows`).
  AmoebaService(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}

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
  // Saves each of the project's prices in turn. The texts of the new ones are weighed first, all
  // together: past agent.max_disk, none is saved. One that fails ends the list, and those saved
  // before it stay, and count.
  Result<void> SavePrices(const Context& ctx, std::string_view project_id,
                          std::vector<model::AmoebaInternalPrice> prices) const;

 private:
  template <typename R>
  db::Query<R> RowsOf(const Context& ctx, std::string_view project_id) const {
    return db_.From<R>(ctx).Where("project_id = ?", project_id);
  }

  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::ledger
