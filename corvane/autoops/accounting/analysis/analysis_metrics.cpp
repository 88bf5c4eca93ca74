/*
 * Turns a project's billing, ledger, round, task and human-node rows into the figures of one
 * report. CollectMetrics cuts the bills, the income and the rounds to the window once, and the
 * aggregates build their queries on that cut. Spend is read first, and its main query is the one
 * whose failure is passed on; the other figures fall back to zeros or empty maps. The economy
 * figures run no query of their own and are worked out last, from the spend and the income.
 */
#include "corvane/autoops/accounting/analysis/analysis_metrics.h"

#include "base/log/log.h"
#include "corvane/model/auto_ops_round.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/human_task_node.h"

namespace loom::corvane::autoops {
namespace {

// A row of the grouped query in SumBy. The field names must stay equal to the aliases `key` and
// `amount` there.
struct Subtotal {
  std::string key;
  double amount = 0;
};
JSON_FIELDS(Subtotal, key, amount);

// The counts that one pass over the window's rounds gives. The names match the aliases in
// AggregateEfficiency, and the zeros stand when that query fails.
struct RoundTally {
  int64_t rounds = 0;
  int64_t elapsed_sec = 0;
  int64_t reviews = 0;
  int64_t free = 0;
};
JSON_FIELDS(RoundTally, rounds, elapsed_sec, reviews, free);

using Subtotals = std::map<std::string, double>;

// The sum of the expression `amount` for each value of the expression `key`.
Result<Subtotals> SumBy(const auto& rows, std::string_view key, std::string_view amount) {
  // Both expressions are pasted into the SQL as they are, not bound as parameters, so callers must
  // pass fixed text and no outside input.
  const auto groups = rows.Select(fmt::format("{} AS key, SUM({}) AS amount", key, amount));
  Subtotals sums;
  // The type of `rows` is deduced, which makes Scan a dependent name; without `template` the `<`
  // would be read as a comparison.
  for (const auto& group : TRY(groups.Group(key).template Scan<Subtotal>())) {
    sums[group.key] = group.amount;
  }
  return sums;
}

// Empty when the query fails.
Subtotals SumByDay(const auto& rows, std::string_view time_column, std::string_view amount) {
  // The cast to text lets the day be read into a string key, and the same text later joins bills,
  // income and rounds in AggregateTrends.
  return SumBy(rows, fmt::format("DATE({})::text", time_column), amount).value_or(Subtotals());
}

// A project's rows within a window.
struct WindowRows {
  db::Query<model::TokenBillingRecord> bills;
  db::Query<model::ProjectLedger> income;
  db::Query<model::AutoOpsRound> rounds;
};

// Expense entries of the ledger are dropped here, so the aggregates over `income` need no filter
// by type.
WindowRows Within(const ProjectRows& rows, const AnalysisWindow& window) {
  const auto& [start, end] = window;
  return {rows.Of<model::TokenBillingRecord>().Where("billed_at BETWEEN ? AND ?", start, end),
          rows.Ledger(model::LedgerType::kIncome).Where("occurred_at BETWEEN ? AND ?", start, end),
          rows.Of<model::AutoOpsRound>().Where("start_time BETWEEN ? AND ?", start, end)};
}

Result<SpendStats> AggregateSpend(const WindowRows& window) {
  // SUM over no rows is NULL in SQL; COALESCE makes the token counts 0 for a window without bills.
  auto spend =
      TRY(window.bills
              .Select(fmt::format("{}, COALESCE(SUM(input_tokens), 0) AS input_tokens, "
                                  "COALESCE(SUM(output_tokens), 0) AS output_tokens, "
                                  "COALESCE(SUM(cache_read_tokens), 0) AS cache_read_tokens",
                                  kSpendColumns))
              .ScanOne<SpendStats>());
  // Bills without a role count in the total but not here, so the map may add up to less than the
  // total. With 80 billed to "dev" and 10 to no role, token_cost is 90 and the map holds only 80.
  spend.by_role =
      SumBy(window.bills.Where("role_id != ''"), "role_id", "cost").value_or(Subtotals());
  return spend;
}

RevenueStats AggregateRevenue(const WindowRows& window, std::string_view project_id) {
  const auto by_source = SumBy(window.income, "category", "amount");
  // A failed query is treated as no income, and the report goes on.
  if (!by_source) {
    log::Debug("analyzer: project_ledger query skipped (table may not exist)",
               {{"error", by_source.error()}, {"project_id", project_id}});
    return {};
  }
  RevenueStats revenue{.by_source = *by_source};
  // Added up from the groups rather than queried again, so the total always agrees with by_source.
  for (const auto& [source, amount] : revenue.by_source) revenue.total_income += amount;
  return revenue;
}

EfficiencyStats AggregateEfficiency(const ProjectRows& rows, const WindowRows& window) {
  // This query starts from `rows`, not `window`, and Unscoped takes in deleted tasks too.
  auto stats = rows.Of<model::AutoOpsTask>()
                   .Unscoped()
                   .Select(
                       "COUNT(*) AS task_total, "
                       "COUNT(*) FILTER (WHERE status = ?) AS task_completed, "
                       "COUNT(*) FILTER (WHERE status = ?) AS task_failed",
                       model::TaskStatus::kFinished, model::TaskStatus::kFailed)
                   .ScanOne<EfficiencyStats>()
                   .value_or(EfficiencyStats());
  const auto tally = window.rounds
                         .Select(
                             "COUNT(*) AS rounds, COALESCE(SUM(elapsed_sec), 0) AS elapsed_sec, "
                             "COUNT(*) FILTER (WHERE mode = ?) AS reviews, "
                             "COUNT(*) FILTER (WHERE mode = ?) AS free",
                             model::RoundMode::kReview, model::RoundMode::kFree)
                         .ScanOne<RoundTally>()
                         .value_or(RoundTally());
  stats.round_count = tally.rounds;
  stats.review_count = tally.reviews;
  stats.free_count = tally.free;
  stats.pending_human_task = rows.Of<model::HumanTaskNode>()
                                 .Where("status = ?", model::HumanNodeStatus::kPending)
                                 .Count()
                                 .value_or(0);
  // With 1 task of 1 finished and 2 rounds of 30 seconds each in the window, the rate is 1,
  // avg_rounds is 2 and avg_elapsed_sec is 60 / 2 = 30.
  stats.completion_rate = Ratio(stats.task_completed, stats.task_total);
  stats.avg_rounds = Ratio(tally.rounds, stats.task_completed);
  stats.avg_elapsed_sec = Ratio(tally.elapsed_sec, tally.rounds);
  return stats;
}

std::vector<TrendPoint> AggregateTrends(const WindowRows& window) {
  auto income = SumByDay(window.income, "occurred_at", "amount");
  // Summing the constant 1 counts the rows of each day. The counts come back as doubles, hence the
  // truncation below.
  auto rounds = SumByDay(window.rounds, "start_time", "1");
  auto finished =
      SumByDay(window.rounds.Where("status = ?", model::RoundStatus::kDone), "start_time", "1");

  std::vector<TrendPoint> trends;
  // The bills decide which days appear; income or rounds on a day without a bill give no point.
  // `operator[]` yields 0 for a day that the other maps lack, which is why those maps are not
  // const.
  for (const auto& [date, cost] : SumByDay(window.bills, "billed_at", "cost")) {
    trends.push_back(
        {date, cost, income[date], TruncateToInt(rounds[date]), TruncateToInt(finished[date])});
  }
  return trends;
}

// For an income of 100, a cost of 90 and 2000 input tokens, cost_rate is 0.9 and unit_token_value
// is 100 / 2000 * 1000 = 50.
EconomyStats EconomyOf(const SpendStats& spend, double income) {
  return {.roi = ReturnOnInvestment(income, spend.token_cost),
          .cost_rate = Ratio(spend.token_cost, income),
          .total_cost = spend.token_cost,
          .unit_token_value = Ratio(income, spend.input_tokens) * 1000};
}

}  // namespace

Result<AnalysisMetrics> CollectMetrics(const ProjectRows& rows, const AnalysisWindow& window) {
  const WindowRows within = Within(rows, window);
  AnalysisMetrics metrics{.spend = TRY(AggregateSpend(within), "aggregate spend")};
  metrics.revenue = AggregateRevenue(within, rows.project_id);
  metrics.efficiency = AggregateEfficiency(rows, within);
  metrics.trends = AggregateTrends(within);
  // Must follow the spend and revenue steps, whose results it reads.
  metrics.economy = EconomyOf(metrics.spend, metrics.revenue.total_income);
  return metrics;
}

}  // namespace loom::corvane::autoops
