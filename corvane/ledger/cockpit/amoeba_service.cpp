/*
 * Pages through a project's daily figures, totals them by role and keeps its internal prices.
 * Reads start from RowsOf, which limits them to one project, and so does the update of a price.
 * SavePrices weighs a whole list against the row room before it hands the prices to SavePrice one
 * by one. Listing days swallows database errors, while the other methods return them.
 */
#include "corvane/ledger/cockpit/amoeba_service.h"

#include <utility>

#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::ledger {

using model::AmoebaDailyStat, model::AmoebaInternalPrice;

db::Paged<AmoebaDailyStat> AmoebaService::ListDaily(const Context& ctx, std::string_view project_id,
                                                    const DailyStatFilter& filter,
                                                    const Paging& paging) const {
  const auto days = RowsOf<AmoebaDailyStat>(ctx, project_id)
                        .WhereIfSet("stat_date >= ?", filter.start_date)
                        .WhereIfSet("stat_date <= ?", filter.end_date)
                        .WhereIfSet("role_id = ?", filter.role_id);
  // Counts before Page narrows the query, so the total covers all the matching rows. The two
  // queries fail apart: a page may come back with a total of 0.
  const auto total = days.Count();
  log::WarnIfFailed(total, "阿米巴日结：Count 查询失败，total 将返回 0");
  // Several roles can share a date, so the id breaks ties and keeps rows from moving between
  // pages.
  const auto page = days.Order("stat_date DESC, id DESC").Page(paging.page, paging.per_page).Find();
  log::WarnIfFailed(page, "阿米巴日结：列表查询失败，将返回空列表");
  return {page.value_or(std::vector<AmoebaDailyStat>()), total.value_or(0)};
}

Result<AmoebaDrillDown> AmoebaService::DrillDown(const Context& ctx,
                                                 std::string_view project_id) const {
  return CalcDrillDown(TRY(RowsOf<AmoebaDailyStat>(ctx, project_id).Find()));
}

Result<std::vector<AmoebaInternalPrice>> AmoebaService::ListPrices(
    const Context& ctx, std::string_view project_id) const {
  return RowsOf<AmoebaInternalPrice>(ctx, project_id).Order("id").Find();
}

Result<void> AmoebaService::SavePrice(const Context& ctx, AmoebaInternalPrice price) const {
  // Checked before any write, so a text too long for its column ends the call with nothing stored.
  for (const auto& [column, text] : {std::pair{"provider_role", &price.provider_role},
                                     {"consumer_role", &price.consumer_role},
                                     {"price_unit", &price.price_unit}}) {
    TRY(db::CheckTextLength(AmoebaInternalPrice::Table(), column, *text));
  }
  if (price.price_unit.empty()) price.price_unit = "token";
  if (price.id == 0) {
    TRY(db_.Create(ctx, price));
    // Create writes the new key into `price`. An id still 0 means that no row is known to exist,
    // so it is reported as a failure.
    if (price.id != 0) return {};
    return AppError(kErrDBOperation, "新建价目未落库（未取回主键）：请重试并重新拉取价目列表");
  }
  // The project is part of the condition, so an id from another project matches no row and ends in
  // the error below. Only the five listed columns change.
  const auto stored = RowsOf<AmoebaInternalPrice>(ctx, price.project_id).WhereID(price.id);
  const int64_t rows = TRY(stored.UpdateFrom(
      price, {"provider_role", "consumer_role", "price_unit", "price", "enabled"}));
  if (rows > 0) return {};
  return AppErrorf(
      kErrNotFound,
      "价目未落库：amoeba_internal_prices id={} 不属于本项目或已被删除（跨项目/跨行未命中不算成功）",
      price.id);
}

Result<void> AmoebaService::SavePrices(const Context& ctx, std::string_view project_id,
                                       std::vector<AmoebaInternalPrice> prices) const {
  // The bytes that a new price adds; an update counts as 0. An empty unit is stored as "token", so
  // the unit weighs at least 5: roles "ops" and "dev" without a unit make 3 + 3 + 5 = 11.
  const auto kept = [](const AmoebaInternalPrice& price) -> uint64_t {
    if (price.id != 0) return 0;
    return price.provider_role.size() + price.consumer_role.size() +
           std::max<size_t>(price.price_unit.size(), std::string_view("token").size());
  };
  uint64_t adding = 0;
  for (const AmoebaInternalPrice& price : prices) adding += kept(price);
  return rows_.Keep(ctx, project_id, adding, [&]() -> Result<void> {
    // A price that fails stops the list, and those saved before it stay: they count all the same.
    uint64_t saved = 0;
    for (AmoebaInternalPrice& price : prices) {
      // Weighed before the move below, which may leave the texts empty.
      const uint64_t bytes = kept(price);
      if (auto done = SavePrice(ctx, std::move(price)); !done) {
        if (saved > 0) rows_.Stored(project_id, saved);
        return done;
      }
      saved += bytes;
    }
    return {};
  });
}

}  // namespace loom::corvane::ledger
