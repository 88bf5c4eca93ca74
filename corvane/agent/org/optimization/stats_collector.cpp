/*
 * Computes run statistics for agents and skills from the stored runs and performance records, and
 * stores them on request. CollectAgentStats does the central work: it aggregates the runs of a
 * window in SQL, then adds percentiles, quality figures and frequent errors. The figures for all
 * agents repeat it per agent, and those for a skill repeat it per agent bound to the skill and
 * merge the results. Failed totals fail an agent's record, while the additions only log a warning
 * and leave their fields as they were. Lifetime counts take finished runs only, whereas windowed
 * totals count runs of every status.
 */
#include "corvane/agent/org/optimization/stats_collector.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/model/agent.h"
#include "corvane/model/skill.h"

namespace loom::corvane::agent {
namespace {

using model::AgentRun, model::AgentRunStats, model::AgentRunStatus;

constexpr int kFigureDecimals = 2;
constexpr int kMoneyDecimals = 6;
constexpr int64_t kTopErrorCount = 10;
constexpr size_t kErrorTextBytes = 200;

std::string NewStatsID() { return crypto::ShortId("stats-"); }

// Rounds to two decimals by scaling to hundredths of a percent: 1 of 3 gives 3333.3, rounded to
// 3333, hence 33.33. Nothing caps the result at 100. An empty whole gives 0 instead of a division
// by zero.
double Percentage(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  return std::round(static_cast<double>(part) / static_cast<double>(whole) * 10'000) / 100;
}

// Both ends are included, so a row created exactly where two adjacent windows meet counts in both.
// The row type only needs a created_at column.
template <typename R>
db::Query<R> Within(const db::Query<R>& rows, StatsWindow window) {
  return rows.Where("created_at >= ? AND created_at <= ?", window.start, window.end);
}

struct RunTotals {
  int64_t total = 0;
  int64_t success = 0;
  int64_t failed = 0;
  double avg_dur = 0;
  int64_t min_dur = 0;
  int64_t max_dur = 0;
  int64_t tok_used = 0;
  double avg_tok = 0;
  double cost = 0;
  double avg_cost = 0;
};
// These names are also the column aliases in TotalsOf; rename a field in both places.
JSON_FIELDS(RunTotals, total, success, failed, avg_dur, min_dur, max_dur, tok_used, avg_tok, cost,
            avg_cost);

// Successes and failures need not add up to the total, which includes runs of other statuses. The
// minimum skips durations of 0, but the average does not: 0, 100 and 200 ms give a minimum of 100
// and an average of 100. The two placeholders take the statuses in the order given, so swapping
// them would swap successes and failures.
Result<RunTotals> TotalsOf(const db::Query<AgentRun>& runs) {
  return runs
      .Select(R"(COUNT(*) AS total,
                 COUNT(*) FILTER (WHERE status = ?) AS success,
                 COUNT(*) FILTER (WHERE status = ?) AS failed,
                 AVG(duration_ms) AS avg_dur,
                 MIN(duration_ms) FILTER (WHERE duration_ms > 0) AS min_dur,
                 MAX(duration_ms) AS max_dur,
                 SUM(token_used) AS tok_used, AVG(token_used) AS avg_tok,
                 SUM(cost) AS cost, AVG(cost) AS avg_cost)",
              AgentRunStatus::kCompleted, AgentRunStatus::kFailed)
      .ScanOne<RunTotals>();
}

struct Percentiles {
  double p50 = 0;
  double p95 = 0;
  double p99 = 0;
};
JSON_FIELDS(Percentiles, p50, p95, p99);

// Leaves out durations of 0, unlike the average in TotalsOf. percentile_cont interpolates between
// neighbours: for 100 and 200 ms it gives a p50 of 150, a p95 of 195 and a p99 of 199, values that
// no run need have had.
void CalculatePercentiles(const db::Query<AgentRun>& runs, AgentRunStats& stats) {
  const auto found =
      runs.Where("duration_ms > 0")
          .Select(R"(percentile_cont(0.50) WITHIN GROUP (ORDER BY duration_ms) AS p50,
                     percentile_cont(0.95) WITHIN GROUP (ORDER BY duration_ms) AS p95,
                     percentile_cont(0.99) WITHIN GROUP (ORDER BY duration_ms) AS p99)")
          .ScanOne<Percentiles>();
  // The totals are already in the record, so a failure here costs the percentiles and not the
  // whole record.
  if (!log::WarnIfFailed(found, "query durations for percentiles failed")) return;
  stats.p50_duration_ms = RoundTo(found->p50, kFigureDecimals);
  stats.p95_duration_ms = RoundTo(found->p95, kFigureDecimals);
  stats.p99_duration_ms = RoundTo(found->p99, kFigureDecimals);
}

struct Quality {
  double avg_score = 0;
  double avg_rating = 0;
  int64_t reworks = 0;
  int64_t total = 0;
};
JSON_FIELDS(Quality, avg_score, avg_rating, reworks, total);

void CollectQualityStats(const db::Query<model::AgentPerformance>& records, AgentRunStats& stats) {
  const auto found = records
                         .Select(R"(AVG(quality_score) AS avg_score, AVG(user_rating) AS avg_rating,
                     SUM(rework_count) AS reworks, COUNT(*) AS total)")
                         .ScanOne<Quality>();
  if (!log::WarnIfFailed(found, "aggregate agent_performance failed")) return;
  stats.avg_quality_score = RoundTo(found->avg_score, kFigureDecimals);
  stats.avg_user_rating = RoundTo(found->avg_rating, kFigureDecimals);
  // Reworks are summed over performance records and divided by the number of those records, not of
  // runs. One record can hold several, so 3 reworks in 2 records give 150.
  stats.rework_rate = Percentage(found->reworks, found->total);
}

struct ErrorTally {
  std::string error;
  int64_t count = 0;
};
JSON_FIELDS(ErrorTally, error, count);

// The database groups by the full text and keeps the ten most frequent; the cut comes after that,
// so fewer than ten entries may remain. With no errors the field stays empty, and SaveStats fills
// it in.
void CollectTopErrors(const db::Query<AgentRun>& runs, AgentRunStats& stats) {
  const auto tallies = runs.Where("status = ? AND error <> ''", AgentRunStatus::kFailed)
                           .Select("error, COUNT(*) AS count")
                           .Group("error")
                           .Order("count DESC")
                           .Limit(kTopErrorCount)
                           .Scan<ErrorTally>();
  if (!log::WarnIfFailed(tallies, "collect top errors failed") || tallies->empty()) return;
  // Different errors can become equal once cut, so their counts are added: two with the same first
  // 200 bytes, seen 7 and 4 times, may end as one entry of 11. The map orders entries by text, not
  // by count.
  std::map<std::string, int64_t> counts;
  for (const auto& [error, count] : *tallies)
    counts[CutBytes(error, kErrorTextBytes, "...")] += count;
  stats.top_errors = json::Encode(counts);
}

}  // namespace

StatsWindow LastDays(Time now, int days) { return {now.AddDate(0, 0, -days), now}; }

// The skill_id only labels the record: it does not narrow the runs, which are chosen by window and
// agent. With an empty agent_id the agent filter falls away and the runs of all agents are
// counted.
Result<AgentRunStats> StatsCollector::CollectAgentStats(const Context& ctx,
                                                        const StatsRequest& request) const {
  // Generic because it serves two row types, and so holds runs and performance records to the same
  // window and agent.
  const auto requested = [&](const auto& rows) {
    return Within(rows, request.window).WhereIfSet("agent_id = ?", request.agent_id);
  };
  const auto runs = requested(db_.From<AgentRun>(ctx));
  const RunTotals totals = TRY(TotalsOf(runs), "aggregate agent_runs");
  AgentRunStats stats{.stats_id = NewStatsID(),
                      .agent_id = request.agent_id,
                      .skill_id = request.skill_id,
                      .agent_name = AgentName(ctx, request.agent_id),
                      .window_start = request.window.start,
                      .window_end = request.window.end,
                      .window_type = request.window_type,
                      .total_runs = totals.total,
                      .success_runs = totals.success,
                      .failed_runs = totals.failed,
                      .success_rate = Percentage(totals.success, totals.total),
                      .avg_duration_ms = RoundTo(totals.avg_dur, kFigureDecimals),
                      .max_duration_ms = totals.max_dur,
                      .min_duration_ms = totals.min_dur,
                      .avg_tokens_used = RoundTo(totals.avg_tok, kFigureDecimals),
                      .total_tokens_used = totals.tok_used,
                      .total_cost = RoundTo(totals.cost, kMoneyDecimals),
                      .avg_cost = RoundTo(totals.avg_cost, kMoneyDecimals)};
  CalculatePercentiles(runs, stats);
  CollectQualityStats(requested(db_.From<model::AgentPerformance>(ctx)), stats);
  CollectTopErrors(runs, stats);
  return stats;
}

Result<std::vector<AgentRunStats>> StatsCollector::CollectAllAgentsStats(const Context& ctx,
                                                                         StatsWindow window) const {
  // Only agents with a completed or failed run in the window are listed. Once listed, an agent has
  // all its runs in the window counted, unfinished ones too.
  const auto agent_ids =
      TRY(Within(FinishedRuns(ctx), window).Pluck<std::string>("DISTINCT agent_id"),
          "query distinct agent_ids");
  std::vector<AgentRunStats> records;
  for (const std::string& agent_id : agent_ids) {
    auto stats = CollectAgentStats(
        ctx, {.agent_id = agent_id, .window = window, .window_type = WindowType::kGlobal});
    // One agent's failure costs only that agent's record; the call itself fails only when the list
    // of agents cannot be read.
    if (log::WarnIfFailed(stats, "collect stats for agent failed, skipping",
                          {{"agent_id", agent_id}})) {
      records.push_back(std::move(*stats));
    }
  }
  return records;
}

// Measures a skill by the runs of the agents bound to it, without checking whether a run used the
// skill.
Result<AgentRunStats> StatsCollector::CollectSkillStats(const Context& ctx,
                                                        std::string_view skill_id,
                                                        StatsWindow window) const {
  const auto bindings = TRY(db_.From<model::AgentSkill>(ctx).Where("skill_id = ?", skill_id).Find(),
                            "query agents for skill");
  if (bindings.empty()) return Errorf("skill {} is not bound to any agent", skill_id);
  std::vector<AgentRunStats> records;
  for (const model::AgentSkill& binding : bindings) {
    auto stats = CollectAgentStats(
        ctx, {.agent_id = binding.agent_id, .skill_id = binding.skill_id, .window = window});
    // An agent whose totals cannot be read is left out of the merge.
    if (stats) records.push_back(std::move(*stats));
  }
  return MergeStats(records, skill_id);
}

// Returns a plain value, as a failed query is logged and counts as zeros. Agents are counted
// whether or not they ran in the window; runs of every status are included.
GlobalSummary StatsCollector::GetGlobalSummary(const Context& ctx, StatsWindow window) const {
  const auto agents = db_.From<model::Agent>(ctx).Count();
  log::WarnIfFailed(agents, "GetGlobalSummary：Count 总 Agent 数失败，TotalAgents 将为 0");
  const auto read = TotalsOf(Within(db_.From<AgentRun>(ctx), window));
  log::WarnIfFailed(read, "GetGlobalSummary：Scan 运行统计失败，字段将为 0");
  const RunTotals totals = read.value_or(RunTotals());
  return {.total_agents = agents.value_or(0),
          .total_runs = totals.total,
          .total_tokens = totals.tok_used,
          .total_cost = RoundTo(totals.cost, kMoneyDecimals)};
}

Result<int64_t> StatsCollector::GetTotalRuns(const Context& ctx) const {
  return FinishedRuns(ctx).Count();
}

Result<int64_t> StatsCollector::GetTotalRunsForAgent(const Context& ctx,
                                                     std::string_view agent_id) const {
  return FinishedRuns(ctx).Where("agent_id = ?", agent_id).Count();
}

Result<int64_t> StatsCollector::GetTotalRunsForSkill(const Context& ctx,
                                                     std::string_view skill_id) const {
  const auto holders =
      db_.From<model::AgentSkill>(ctx).Where("skill_id = ?", skill_id).Select("agent_id");
  // The subquery keeps the count to one per run, even if several bindings name the same agent,
  // where a join would repeat the run.
  return FinishedRuns(ctx).Where("agent_id IN (?)", holders.ToSql()).Count();
}

// Takes the record by value, so the defaults are filled into a copy. An empty string is not valid
// JSON, hence the empty object in its place.
Result<void> StatsCollector::SaveStats(const Context& ctx, AgentRunStats stats) const {
  stats.top_errors = FirstNonEmpty({stats.top_errors, "{}"});
  stats.metadata = FirstNonEmpty({stats.metadata, "{}"});
  return db_.Create(ctx, stats);
}

std::string StatsCollector::AgentName(const Context& ctx, std::string_view agent_id) const {
  const auto agent = db_.From<model::Agent>(ctx).Where("agent_id = ?", agent_id).FirstOrNone();
  // The first test is for a failed query, the second for an agent that does not exist. Both give
  // an empty name, so a missing name never stops the statistics.
  return agent && *agent ? (*agent)->name : "";
}

// The common base of the lifetime counts and of the agent list, so that they agree on what a
// finished run is.
db::Query<AgentRun> StatsCollector::FinishedRuns(const Context& ctx) const {
  return db_.From<AgentRun>(ctx).Where("status IN (?, ?)", AgentRunStatus::kCompleted,
                                       AgentRunStatus::kFailed);
}

// Sums what can be summed and derives rates and means anew from the sums. Without records it
// returns early, with nothing but the skill_id set.
AgentRunStats MergeStats(const std::vector<AgentRunStats>& records, std::string_view skill_id) {
  AgentRunStats merged{.skill_id = std::string(skill_id)};
  if (records.empty()) return merged;

  merged.stats_id = NewStatsID();
  merged.window_type = WindowType::kSkill;
  for (const AgentRunStats& record : records) {
    merged.total_runs += record.total_runs;
    merged.success_runs += record.success_runs;
    merged.failed_runs += record.failed_runs;
    merged.total_tokens_used += record.total_tokens_used;
    merged.total_cost += record.total_cost;
    merged.max_duration_ms = std::max(merged.max_duration_ms, record.max_duration_ms);
    const int64_t least = record.min_duration_ms;
    // A minimum of 0 stands for none, in a record as in the merged result: 0, 120 and 80 merge to
    // 80.
    if (least > 0 && (merged.min_duration_ms == 0 || least < merged.min_duration_ms)) {
      merged.min_duration_ms = least;
    }
  }
  merged.total_cost = RoundTo(merged.total_cost, kMoneyDecimals);
  // Taken from the summed counts, not from the records' rates: 9 of 10 and 10 of 30 give 19 of 40,
  // or 47.5, where averaging the two rates would give 61.67.
  merged.success_rate = Percentage(merged.success_runs, merged.total_runs);
  // The means below divide by the total, so a merge without runs has to end here.
  if (merged.total_runs == 0) return merged;

  // Weighs each mean by its record's runs: 10 runs at 100 ms and 30 at 200 ms give 7000 / 40 =
  // 175, not 150. The pointer to member lets one loop serve every averaged field, and money keeps
  // more decimals than the rest.
  const auto weigh = [&](double AgentRunStats::* mean, int decimals) {
    double sum = 0;
    for (const auto& record : records) sum += record.*mean * static_cast<double>(record.total_runs);
    merged.*mean = RoundTo(sum / static_cast<double>(merged.total_runs), decimals);
  };
  weigh(&AgentRunStats::avg_duration_ms, kFigureDecimals);
  weigh(&AgentRunStats::avg_tokens_used, kFigureDecimals);
  weigh(&AgentRunStats::avg_quality_score, kFigureDecimals);
  weigh(&AgentRunStats::avg_user_rating, kFigureDecimals);
  weigh(&AgentRunStats::avg_cost, kMoneyDecimals);
  return merged;
}

}  // namespace loom::corvane::agent
