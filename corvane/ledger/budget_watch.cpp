/*
 * Turns a project's budget status into alert rows, channel messages and a pause of the project. A
 * check first retries status writes that failed earlier, then measures the budget, stores an
 * alert, notifies, and pauses last. Checks run one at a time under `alert_mutex_`, which guards
 * the remembered ids and keeps two checks from both finding no recent alert and each adding one.
 * DispatchBudgetCheck runs the same check in the background, and Stop waits for such checks before
 * shutting them down.
 */
#include "corvane/ledger/budget_watch.h"

#include <optional>
#include <utility>

#include "base/log/log.h"
#include "corvane/ledger/budget.h"

namespace loom::corvane::ledger {
namespace {

using model::BudgetAlert;
using Status = model::BudgetAlertStatus;

constexpr Duration kQuietPeriod = 6h;
constexpr Duration kStopGrace = 5s;
constexpr int64_t kListedAlerts = 50;
// Lets the retry tell a row that is gone, which is given up, from a write that failed, which is
// tried again.
constexpr Sentinel kErrAlertMissing{"budget_alerts 未命中：状态写入影响 0 行"};

// With thresholds 80 and 95, 85 percent gives an alert with threshold 80 and 97 percent one with
// 95; both start as pending. At exhaustion the row is stored as paused from the start, with
// threshold 100.
std::optional<BudgetAlert> AlertFor(const BudgetStatus& status) {
  const uint64_t project = status.project_id;
  BudgetAlert alert{.project_id = project, .used_pct = status.used_pct, .status = Status::kPending};
  if (status.alert_level == AlertLevel::kExhausted) {
    alert.status = Status::kPaused;
    alert.threshold = 100;
    alert.message = fmt::format("项目 {} 预算已耗尽（已用 {:.2f} / 预算 {:.2f}），自动暂停",
                                project, status.used_amount, status.total_budget);
  } else if (status.used_pct < status.budget.warn_threshold) {
    return std::nullopt;
  } else if (status.used_pct >= status.budget.critical_threshold) {
    alert.threshold = status.budget.critical_threshold;
    alert.message = fmt::format("项目 {} 预算告急（已用 {:.2f}%）", project, status.used_pct);
  } else {
    alert.threshold = status.budget.warn_threshold;
    alert.message = fmt::format("项目 {} 预算预警（已用 {:.2f}%）", project, status.used_pct);
  }
  return alert;
}

}  // namespace

void BudgetWatch::DispatchBudgetCheck(uint64_t project_id) {
  // The task captures `this`, so the watch must outlive the checks it has spawned.
  checks_.Spawn([this, project_id](const Context& ctx) { CheckBudgetAlerts(ctx, project_id); });
}

void BudgetWatch::CheckBudgetAlerts(const Context& ctx, uint64_t project_id) {
  // Held through the hooks too, so a slow hook delays the checks of other projects.
  const std::lock_guard lock(alert_mutex_);
  // Comes before the early returns, so remembered writes get their retry even when this project
  // needs no alert.
  RetryAlertStatusFixups(ctx);

  const auto status = GetBudgetStatus(ctx, db_, project_id);
  if (!status) {
    log::Warn("get budget status failed", {{"project", project_id}, {"error", status.error()}});
    return;
  }
  auto alert = AlertFor(*status);
  const bool exhausted = status->alert_level == AlertLevel::kExhausted;
  // The quiet period does not look at the level: an open warning from an hour ago also holds back
  // a critical alert. Exhaustion passes it by, so a recent warning cannot keep a project from
  // being paused.
  if (!alert || (!exhausted && HasRecentAlert(ctx, project_id))) return;
  // The row comes before the message because Notify needs its id to record the result. If it
  // cannot be stored, the check ends without a message or a pause.
  if (const auto created = db_.Create(ctx, *alert); !created) {
    log::Warn("create budget alert failed", {{"error", created.error()}});
    return;
  }

  if (hooks_.notify_channel) Notify(ctx, *alert);
  // Reached whether or not the message went out, so a failing channel does not stop the pause.
  if (!exhausted || !hooks_.project_paused) return;
  if (const auto paused = hooks_.project_paused(ctx, project_id, alert->message); !paused) {
    log::Error("pause project hook failed", {{"error", paused.error()}});
  }
}

void BudgetWatch::Stop() {
  // Gives running checks up to five seconds to finish before the group is stopped.
  checks_.Wait(Context::Background().WithTimeout(kStopGrace));
  checks_.Stop();
}

Result<std::vector<BudgetAlert>> BudgetWatch::ListAlerts(const Context& ctx,
                                                         uint64_t project_id) const {
  // The id settles the order of alerts created at the same moment.
  return AlertsOf(ctx, project_id).Order("created_at DESC, id DESC").Limit(kListedAlerts).Find();
}

Result<void> BudgetWatch::ResolveAlert(const Context& ctx, uint64_t project_id,
                                       uint64_t alert_id) const {
  // The project is part of the condition, so an alert id that belongs to another project matches
  // no row; that is not reported as an error.
  TRY(AlertsOf(ctx, project_id).WhereID(alert_id).Update({{"status", Status::kResolved}}));
  return {};
}

db::Query<BudgetAlert> BudgetWatch::AlertsOf(const Context& ctx, uint64_t project_id) const {
  return db_.From<BudgetAlert>(ctx).Where("project_id = ?", project_id);
}

// When in doubt, an alert too many is better than none.
bool BudgetWatch::HasRecentAlert(const Context& ctx, uint64_t project_id) const {
  // Resolved alerts do not count, so resolving one lets the next check raise a new alert within
  // the six hours.
  return AlertsOf(ctx, project_id)
      .Where("status <> ? AND created_at > ?", Status::kResolved, db_.Now() - kQuietPeriod)
      .Exists()
      .value_or(false);
}

void BudgetWatch::Notify(const Context& ctx, const BudgetAlert& alert) {
  if (const auto sent = hooks_.notify_channel(ctx, alert.project_id, alert.message); !sent) {
    log::Warn("notify budget alert failed, alert stays pending",
              {{"alert_id", alert.id}, {"error", sent.error()}});
    return;
  }
  // Marking it as notified would overwrite the paused status.
  if (alert.status == Status::kPaused) return;
  if (const auto marked = MarkNotified(ctx, alert.id); !marked) {
    log::Error("预算告警终态未落库（行内保持原状态），登记补写等下次检查",
               {{"alert_id", alert.id}, {"target", Status::kNotified}, {"error", marked.error()}});
  }
}

// A write that fails is remembered for the next check, unless the row is gone.
Result<void> BudgetWatch::MarkNotified(const Context& ctx, uint64_t alert_id) {
  const auto rows =
      db_.From<BudgetAlert>(ctx).WhereID(alert_id).Update({{"status", Status::kNotified}});
  // Must come before TRY, which leaves the function on the same error. A successful write that
  // touches no row is reported as missing and not remembered.
  if (!rows) alert_fixups_.insert(alert_id);
  if (TRY(rows) == 0) return Error(kErrAlertMissing);
  return {};
}

void BudgetWatch::RetryAlertStatusFixups(const Context& ctx) {
  // The set is emptied before the loop because MarkNotified puts an id back when its write fails
  // again. Looping over the member itself would change it during the iteration.
  for (const uint64_t id : std::exchange(alert_fixups_, {})) {
    if (const auto marked = MarkNotified(ctx, id)) {
      log::Info("预算告警终态补写成功", {{"alert_id", id}, {"status", Status::kNotified}});
    } else if (marked.error().Is(kErrAlertMissing)) {
      log::Error("补写时预算告警行已不存在，放弃补写", {{"alert_id", id}});
    } else {
      log::Error("预算告警终态补写仍失败，下一轮检查继续",
                 {{"alert_id", id}, {"error", marked.error()}});
    }
  }
}

}  // namespace loom::corvane::ledger
