/*
 * Assembles the billing figures of one project as JSON: filtered totals, costs by role and by day,
 * and the standing of the budget. Everything but the budget's limits comes from one shared set of
 * summed columns, run either as a single row or grouped by a key. Rejected filter times end the
 * call, while later failed reads leave zeros, defaults or empty lists.
 */
#include "corvane/autoops/control/billing_view.h"

#include "base/log/log.h"
#include "corvane/autoops/accounting/spend.h"
#include "corvane/autoops/project_config.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::autoops {
namespace {

using Bills = db::Query<model::TokenBillingRecord>;

constexpr int64_t kDaysShown = 30;
constexpr double kDefaultWarnLinePct = 80;

// Of the bills of one group, whose name is `key`.
struct Sums : Spend {
  // These names agree with the column aliases in SelectSums and kSpendColumns; rename them
  // together.
  std::string key;
  int64_t input = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
};
JSON_FIELDS(Sums, JSON_BASE(Spend), key, input, output, cache_read);

// `key` is pasted into the SQL as an expression, so pass only fixed text, never caller input. It
// must stay the first column, because grouping and ordering refer to it by position.
Bills SelectSums(const Bills& bills, std::string_view key) {
  return bills.Select(
      fmt::format("{} AS key, {}, SUM(input_tokens) AS input, SUM(output_tokens) AS output, "
                  "SUM(cache_read_tokens) AS cache_read",
                  key, kSpendColumns));
}

std::vector<Sums> GroupsOf(const Bills& bills, std::string_view key, std::string_view failure_log) {
  const auto groups = SelectSums(bills, key).Group("1").Scan<Sums>();
  log::WarnIfFailed(groups, failure_log);
  return groups.value_or(std::vector<Sums>());
}

Result<Sums> Totals(const ProjectRows& rows, const BillingFilter& filter) {
  // Has the database parse each time on its own first. A bad one then comes back as
  // kErrInvalidRequest, whereas in the query below it would only be logged and shown as zeros.
  for (const std::string& time : {filter.from, filter.to}) {
    if (time.empty()) continue;
    TRY_OR(rows.db.Exec(rows.ctx, "SELECT CAST(? AS timestamptz)", time),
           Fail(kErrInvalidRequest, error));
  }
  const Bills bills = rows.Of<model::TokenBillingRecord>()
                          .WhereIfSet("created_at >= ?", filter.from)
                          .WhereIfSet("created_at <= ?", filter.to)
                          .WhereIfSet("role_id = ?", filter.role_id)
                          .WhereIfSet("task_id = ?", filter.task_id);
  // With a constant key and no grouping, the aggregates fold all matching bills into one row.
  const auto totals = SelectSums(bills, "''").ScanOne<Sums>();
  log::WarnIfFailed(totals, "billing totals failed", {{"project_id", rows.project_id}});
  return totals.value_or(Sums());
}

Json ByDay(const Bills& bills) {
  Json days = Json::Array();
  // SQL applies the order and limit after grouping, so this keeps the latest 30 days that have
  // bills, newest first. Days without bills take up no place.
  for (const Sums& day :
       GroupsOf(bills.Order("1 DESC").Limit(kDaysShown), "CAST(DATE(created_at) AS text)",
                "GetBilling：Scan 按日聚合统计失败，byDay 将为空")) {
    days.Push({{"date", day.key},
               {"cost", day.token_cost},
               {"input_tokens", day.input},
               {"output_tokens", day.output},
               {"estimated_cost", day.estimated_cost}});
  }
  return days;
}

Json ByRole(const Bills& bills) {
  Json roles = Json::Array();
  // In SQL this comparison also drops bills whose role_id is NULL, so the roles can add up to less
  // than the project's cost.
  for (const Sums& role : GroupsOf(bills.Where("role_id <> ''"), "role_id",
                                   "GetBilling：Scan 按角色聚合统计失败，byRole 将为空")) {
    roles.Push({{"role_id", role.key},
                {"cost", role.token_cost},
                {"token_cost_value", role.token_cost},
                {"estimated_cost", role.estimated_cost}});
  }
  return roles;
}

// `used` follows the filter, and so does the meltdown that it shows.
Json Budget(const ProjectRows& rows, double used) {
  const auto config = LoadProjectConfig(rows.ctx, rows.db, rows.project_id);
  const double budget = config ? config->ai_budget : 0;
  // Scaling by 10,000 before rounding keeps two decimals of the percentage: 1 used of 3 gives
  // 3333, then 33.33. A budget of zero, also used when the config cannot be loaded, shows 0
  // percent and no meltdown.
  return {{"ai_budget", budget},
          {"ai_budget_used", used},
          {"used_pct", std::round(Ratio(used, budget) * 10'000) / 100},
          {"warn_line_pct", config ? config->budget_warn_pct : kDefaultWarnLinePct},
          {"meltdown", budget > 0 && used >= budget}};
}

}  // namespace

Result<Json> BillingView(const ProjectRows& rows, const BillingFilter& filter) {
  const Sums totals = TRY(Totals(rows, filter));
  // Left unfiltered, so the lists can add up to more than total_cost when a filter is set.
  const Bills all = rows.Of<model::TokenBillingRecord>();
  const bool by_day = filter.group_by.empty() || filter.group_by == "day";
  return Json{{"total_cost", totals.token_cost},
              {"total_input_tokens", totals.input},
              {"total_output_tokens", totals.output},
              {"total_cache_read_tokens", totals.cache_read},
              {"estimated_cost", totals.estimated_cost},
              {"estimated_count", totals.estimated_count},
              {"unmetered_count", totals.unmetered_count},
              {"by_role", ByRole(all)},
              {"by_day", by_day ? ByDay(all) : Json::Array()},
              {"budget", Budget(rows, totals.token_cost)}};
}

}  // namespace loom::corvane::autoops
