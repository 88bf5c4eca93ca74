/*
 * Reads a project's money and task figures from the database on demand, then either folds them
 * into an overview or runs the alert rules on them. Figures does the reading for both, turning
 * failed reads into zeros, and differs between them only in the span of the cost. Evaluate passes
 * what the rules return to CreateAlerts, which stores an alert unless a recent active one is like
 * it. Alerts stay active until ResolveAlert marks them.
 */
#include "corvane/ledger/cockpit/cockpit_service.h"

#include "base/core/number.h"
#include "base/log/log.h"
#include "corvane/ledger/budget.h"
#include "corvane/ledger/entry_book.h"
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::ledger {
namespace {

using model::CockpitAlert, model::CockpitAlertStatus, model::LedgerType, model::TaskStatus;

constexpr Duration kQuietPeriod = 24h;
constexpr int64_t kListedAlerts = 100;
constexpr auto kRedoStatus = "redo";

// The rules read the cost as the day's spending, so that their burn rate is today's; the
// overview shows the cost of all time.
enum class CostSpan { kAllTime, kToday };

// Reads one project's figures, and lets none of them fail.
class Figures {
 public:
  // Keeps references to all three arguments, so a Figures must not outlive them. The callers here
  // use it within a single call.
  Figures(const Context& ctx, const db::Database& db, const std::string& project_id)
      : ctx_(ctx), db_(db), project_id_(project_id) {}

  // Fields that neither step fills, such as the funnel, token and role figures, keep their
  // defaults of 0 or empty.
  CockpitMetrics Gather(CostSpan cost_span) const {
    CockpitMetrics metrics{.date = now_.Format(kDatePattern)};
    AddMoney(cost_span, metrics);
    AddTasks(metrics);
    return metrics;
  }

  // A failed read becomes T{}: 0 for a sum or a count, a default BudgetStatus for the budget. The
  // log line is then the only sign that a 0 is not a real figure.
  template <typename T>
  T OrZero(const Result<T>& figure, std::string_view complaint) const {
    log::WarnIfFailed(figure, complaint, {{"project_id", project_id_}});
    return figure.value_or(T{});
  }

 private:
  void AddMoney(CostSpan cost_span, CockpitMetrics& metrics) const {
    // The ledger is keyed by a number, while tasks and alerts use the id as text. An id that does
    // not parse leaves revenue, cost and budget at 0, yet AddTasks still counts its tasks.
    const auto project = ParseUint(project_id_);
    if (!project) {
      log::Warn("驾驶舱：project_id 无法解析为 uint64，预算字段将跳过",
                {{"project_id", project_id_}});
      return;
    }
    // Without a start and an end, the ledger query has no time bounds.
    const Period all_time{*project};
    // The end of a period is inclusive, so today stops one microsecond before the next midnight:
    // 23:59:59.999999. Ending at midnight itself would take in entries of the next day.
    const Period today{*project, now_.StartOfDay(), now_.AddDate(0, 0, 1).StartOfDay() - 1us};
    const EntryBook book(db_);
    metrics.revenue = OrZero(book.Total(ctx_, all_time, LedgerType::kIncome),
                             "驾驶舱：营收汇总查询失败，Revenue 将为 0");
    metrics.cost = OrZero(
        book.Total(ctx_, cost_span == CostSpan::kToday ? today : all_time, LedgerType::kExpense),
        "驾驶舱：成本汇总查询失败，Cost 将为 0");
    const BudgetStatus budget =
        OrZero(GetBudgetStatus(ctx_, db_, *project), "驾驶舱：获取预算状态失败，预算字段将留空");
    metrics.budget_total = budget.total_budget;
    metrics.budget_used = budget.used_amount;
  }

  void AddTasks(CockpitMetrics& metrics) const {
    const auto tasks = db_.From<model::AutoOpsTask>(ctx_).Where("project_id = ?", project_id_);
    // Each call narrows a copy of `tasks`, which stays unfiltered for the total below.
    const auto count = [&](const char* status) {
      return tasks.Where("status = ?", status).Count();
    };
    metrics.task_pending =
        OrZero(count(TaskStatus::kPending), "驾驶舱：pending 任务计数失败，TaskPending 将为 0");
    metrics.task_redo = OrZero(count(kRedoStatus), "驾驶舱：redo 任务计数失败，TaskRedo 将为 0");
    metrics.task_completed = OrZero(count(TaskStatus::kFinished),
                                    "驾驶舱：completed 任务计数失败，TaskCompleted 将为 0");
    // Takes in every status, so it can exceed the sum of the three counts above.
    metrics.task_total = OrZero(tasks.Count(), "驾驶舱：任务总数计数失败，TaskTotal 将为 0");
  }

  const Context& ctx_;
  const db::Database& db_;
  const std::string& project_id_;
  // Read once, so that the date and the bounds of today agree even when midnight passes during the
  // reads. It must stay declared after db_, because members are initialised in the order of
  // declaration.
  const Time now_ = db_.Now();
};

}  // namespace

AggregatedMetrics CockpitService::Overview(const Context& ctx, const std::string& project_id,
                                           std::string_view period) const {
  const Figures figures(ctx, db_, project_id);
  // A single element stands for the whole span, so the start and end dates of the overview are
  // both today.
  const CockpitMetrics days[] = {figures.Gather(CostSpan::kAllTime)};
  AggregatedMetrics overview = AggregateMetrics(days, period);
  // Counts the ids of the listed alerts, so the list's limit caps it: 250 active alerts show as
  // 100. Plucking the ids leaves the long texts unread.
  overview.active_alert_count =
      std::ssize(figures.OrZero(ListActiveAlerts(ctx, project_id).Pluck<uint64_t>("id"),
                                "驾驶舱：获取活跃预警列表失败，ActiveAlertCount 将为 0"));
  return overview;
}

Result<std::vector<AlertRuleResult>> CockpitService::Evaluate(const Context& ctx,
                                                              const std::string& project_id) const {
  const CockpitMetrics current = Figures(ctx, db_, project_id).Gather(CostSpan::kToday);
  // The history is empty, so rules that compare with earlier days have nothing to compare with.
  auto results = EvaluateAllAlertRules(current, {}, db_.Now());
  // A failure here returns the error in place of the results, and alerts stored before it stay.
  TRY(CreateAlerts(ctx, project_id, results));
  return results;
}

Result<void> CockpitService::CreateAlerts(const Context& ctx, const std::string& project_id,
                                          std::span<const AlertRuleResult> results) const {
  // Only active alerts hold back a new one: once an alert is resolved, the next run may raise it
  // again within the day.
  const auto recent =
      ActiveAlerts(ctx, project_id).Where("created_at > ?", db_.Now() - kQuietPeriod);
  for (const AlertRuleResult& result : results) {
    // Severity is part of the match, so a warning does not hold back a later critical alert of the
    // same metric.
    const auto alike = recent.Where("metric = ? AND severity = ?", result.metric, result.severity);
    // The lookup runs afresh for each triggered result and can match an alert that this loop has
    // just stored. A result that did not trigger costs no query.
    if (!result.triggered || TRY(alike.Exists())) continue;
    TRY(db_.Create(ctx, CockpitAlert{.project_id = project_id,
                                     .metric = result.metric,
                                     .severity = result.severity,
                                     .message = result.message,
                                     .detail = result.detail,
                                     .status = CockpitAlertStatus::kActive}));
  }
  return {};
}

db::Query<CockpitAlert> CockpitService::ListActiveAlerts(const Context& ctx,
                                                         std::string_view project_id) const {
  // Returns a query, not rows, so the caller chooses what to read. The id settles the order of
  // alerts created at the same moment.
  return ActiveAlerts(ctx, project_id).Order("created_at DESC, id DESC").Limit(kListedAlerts);
}

Result<void> CockpitService::ResolveAlert(const Context& ctx, std::string_view project_id,
                                          uint64_t alert_id) const {
  TRY(db_.From<CockpitAlert>(ctx)
          .Where("id = ? AND project_id = ?", alert_id, project_id)
          .Update({{"status", CockpitAlertStatus::kResolved}, {"resolved_at", db_.Now()}}));
  return {};
}

db::Query<CockpitAlert> CockpitService::ActiveAlerts(const Context& ctx,
                                                     std::string_view project_id) const {
  return db_.From<CockpitAlert>(ctx).Where("project_id = ? AND status = ?", project_id,
                                           CockpitAlertStatus::kActive);
}

}  // namespace loom::corvane::ledger
