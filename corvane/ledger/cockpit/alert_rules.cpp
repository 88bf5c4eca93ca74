/*
 * Turns the current cockpit metrics and their history into a list of alerts. An Evaluation runs
 * its checks in a fixed order, and each appends what it finds through Raise, so the results are
 * grouped by check and not sorted by severity. The checks share no other state and do not look at
 * what was raised before them, so one metric can appear several times. History is read as oldest
 * first, its last entry being the period before the current one.
 */
#include "corvane/ledger/cockpit/alert_rules.h"

#include <utility>

#include "corvane/model/cockpit.h"

namespace loom::corvane::ledger {
namespace {

constexpr auto kWarn = model::AlertSeverity::kWarn;
constexpr auto kCritical = model::AlertSeverity::kCritical;

constexpr auto kBudgetRate = "budget_rate";
constexpr auto kRoleSla = "role_sla";

constexpr int kCriticalFallingPeriods = 3;
// The alert texts spell out several of these limits as digits, so a changed limit needs its
// message changed as well.
constexpr int kBudgetWarnPercent = 80;
constexpr int kBudgetCriticalPercent = 95;
constexpr int kDailyRatePercent = 15;
constexpr int kBurnWindowDays = 7;
constexpr int kBurnStartPercent = 50;
constexpr int kCriticalStuckFunnels = 10;
constexpr int kMaxBacklog = 20;
constexpr int kTokenWarnRatio = 3;
constexpr int kTokenCriticalRatio = 5;
constexpr int kMaxResponseHours = 12;
constexpr int kMinSuccessPercent = 60;

class Evaluation {
 public:
  Evaluation(const CockpitMetrics& current, std::span<const CockpitMetrics> history)
      : current_(current), history_(history) {}

  // Gives the results away, hence callable only on an Evaluation that is about to go.
  std::vector<AlertRuleResult> Run(Time now) && {
    CheckRevenueDrop();
    CheckCostOverBudget();
    CheckFunnelStagnation();
    CheckBudgetRate(now);
    CheckTaskBacklog();
    CheckTokenAnomaly();
    CheckRoleSLA();
    return std::move(results_);
  }

 private:
  void CheckRevenueDrop() {
    if (history_.size() < 2 || current_.revenue >= history_.back().revenue) return;
    // The fall into the current period counts as 1, and each earlier fall adds one until the first
    // period that did not fall. A history of 100, 90, 80 and a current 70 give 3, which is
    // critical; 100, 80, 80 and 70 give 1, a warning.
    int run = 1;
    for (size_t i = history_.size() - 1; i > 0 && history_[i].revenue < history_[i - 1].revenue;
         --i) {
      ++run;
    }
    Raise(
        "revenue_drop", run < kCriticalFallingPeriods ? kWarn : kCritical,
        fmt::format("收入连续{}期下滑，当前营收{:.2f}", run, current_.revenue),
        fmt::format(R"({{"consecutive_down":{},"current_revenue":{:f}}})", run, current_.revenue));
  }

  // Raises one alert at most, as the daily rate matters only while total use is below the warning
  // limit. Use of 70% with a rate of 16% warns about the rate; use of 82% with the same rate warns
  // about the use alone.
  void CheckCostOverBudget() {
    const double used = current_.BudgetUsedPercent();
    const double rate = current_.PercentOfBudget(current_.cost);
    const std::string usage =
        fmt::format(R"({{"used_pct":{:.1f},"budget_total":{:f},"budget_used":{:f}}})", used,
                    current_.budget_total, current_.budget_used);
    if (used >= kBudgetCriticalPercent) {
      Raise(kBudgetRate, kCritical, fmt::format("预算已使用{:.1f}%，接近耗尽（临界线95%）", used),
            usage);
    } else if (used >= kBudgetWarnPercent) {
      Raise(kBudgetRate, kWarn, fmt::format("预算已使用{:.1f}%，超过预警线80%", used), usage);
    } else if (rate > kDailyRatePercent) {
      Raise(kBudgetRate, kWarn, fmt::format("当日预算消耗速率 {:.1f}% 超过阈值 15%", rate),
            fmt::format(R"({{"daily_rate":{:.1f},"threshold":{}}})", rate, kDailyRatePercent));
    }
  }

  void CheckFunnelStagnation() {
    const int64_t stuck = current_.funnel_stuck_count;
    if (stuck < 1) return;
    // The limit itself is already grave: 9 stuck funnels warn, 10 are critical.
    const bool grave = stuck >= kCriticalStuckFunnels;
    Raise("funnel_stuck", grave ? kCritical : kWarn,
          grave ? fmt::format("销售漏斗中有{}条管道停滞，严重影响转化", stuck)
                : fmt::format("销售漏斗中有{}条管道处于停滞状态", stuck),
          json::Encode({{"stuck_count", stuck}}));
  }

  // Looks for a recent day with use still under 50% when it is 80% or more now. The alert comes on
  // top of the one CheckCostOverBudget raises for the same use.
  void CheckBudgetRate(Time now) {
    const double used = current_.BudgetUsedPercent();
    if (used < kBudgetWarnPercent) return;
    const Time cutoff = now.AddDate(0, 0, -kBurnWindowDays);
    for (const CockpitMetrics& day : history_) {
      const auto date = Time::Parse(day.date, kDatePattern, Zone::Utc());
      const double earlier = day.BudgetUsedPercent();
      // The test of `date` must stand before the comparison that dereferences it, so a day whose
      // date does not parse is skipped.
      if (day.budget_total <= 0 || !date || *date < cutoff || earlier >= kBurnStartPercent)
        continue;
      // The first day that fits ends the search, so a climb is reported once however many days
      // would show it.
      return Raise(
          kBudgetRate, kCritical,
          fmt::format("预算快速消耗：近 7 天内使用率从 {:.1f}% 冲高至 {:.1f}%", earlier, used),
          fmt::format(R"({{"used_pct":{:.1f},"prev_pct":{:.1f}}})", used, earlier));
    }
  }

  void CheckTaskBacklog() {
    const int64_t pending = current_.task_pending;
    const int64_t redo = current_.task_redo;
    const int64_t backlog = pending + redo;
    if (backlog < 1) return;
    // Unlike with the funnels, the limit itself is not yet grave: 20 tasks warn, 21 are critical.
    const bool grave = backlog > kMaxBacklog;
    Raise("task_backlog", grave ? kCritical : kWarn,
          grave
              ? fmt::format("任务严重积压：{}个待处理（pending {}, redo {}），超过阈值20", backlog,
                            pending, redo)
              : fmt::format("任务积压：{}个待处理（pending {}, redo {}）", backlog, pending, redo),
          json::Encode({{"pending", pending}, {"redo", redo}, {"total", backlog}}));
  }

  void CheckTokenAnomaly() {
    const double p95 = current_.token_p95_cost;
    const double average = current_.token_avg_cost;
    // An average of 0 gives the ratio 0, which avoids the division and raises nothing. A P95 of
    // 0.5 over an average of 0.125 gives 4, a warning; 0.625 gives 5, which is critical.
    const double ratio = average > 0 ? p95 / average : 0;
    if (ratio < kTokenWarnRatio) return;
    const bool grave = ratio >= kTokenCriticalRatio;
    Raise("token_anomaly", grave ? kCritical : kWarn,
          fmt::format("{}：P95成本({:.4f})是均值({:.4f})的{:.1f}倍",
                      grave ? "Token 消耗严重异常" : "Token 消耗异常", p95, average, ratio),
          fmt::format(R"({{"p95_cost":{:f},"avg_cost":{:f},"ratio":{:f}}})", p95, average, ratio));
  }

  // Each role is judged on both measures separately, so one that is slow and also fails often gets
  // two alerts. Exactly 12 hours or exactly 60% raises none.
  void CheckRoleSLA() {
    for (const auto& [role, hours] : current_.role_response_hours) {
      if (hours <= kMaxResponseHours) continue;
      Raise(kRoleSla, kWarn,
            fmt::format("角色 {} 响应时间 P95 为 {:.1f} 小时，超过 12 小时阈值", role, hours),
            json::Encode(
                {{"role_id", role}, {"response_hours", hours}, {"threshold", kMaxResponseHours}}));
    }
    for (const auto& [role, rate] : current_.role_success_rate) {
      if (rate >= kMinSuccessPercent) continue;
      Raise(kRoleSla, kCritical, fmt::format("角色 {} 成功率为 {:.1f}%，低于 60% 阈值", role, rate),
            json::Encode(
                {{"role_id", role}, {"success_rate", rate}, {"threshold", kMinSuccessPercent}}));
    }
  }

  void Raise(const char* metric, const char* severity, std::string message, std::string detail) {
    results_.push_back({true, metric, severity, std::move(message), std::move(detail)});
  }

  // Both refer to the caller's data, which must outlive the Evaluation.
  const CockpitMetrics& current_;
  const std::span<const CockpitMetrics> history_;
  std::vector<AlertRuleResult> results_;
};

}  // namespace

std::vector<AlertRuleResult> EvaluateAllAlertRules(const CockpitMetrics& current,
                                                   std::span<const CockpitMetrics> history,
                                                   Time now) {
  return Evaluation(current, history).Run(now);
}

}  // namespace loom::corvane::ledger
