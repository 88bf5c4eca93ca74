/*
 * Turns a budget event and the state at that moment into a worded notification, sends it, and logs
 * a failed send without passing it on, so that a budget verdict does not depend on delivery.
 */
#include "corvane/autoops/accounting/budget/budget_notice.h"

#include <utility>

#include "base/log/log.h"

namespace loom::corvane::autoops {
namespace {

// The kind and title view string literals and stay valid; the content may be formatted, so it is
// owned.
struct Notice {
  std::string_view kind;
  std::string_view title;
  std::string content;
};

Notice NoticeOf(const model::BudgetState& state, BudgetEvent event) {
  switch (event) {
    case BudgetEvent::kAiWarning:
      return {"ai_budget_warning", "AI 运行预算预警",
              fmt::format("已使用 {:.2f}/{:.2f} 元（预警线 {:.0f}%），请关注预算消耗",
                          state.ai_used, state.ai_budget, state.warn_percent)};
    case BudgetEvent::kDegradeEntered:
      return {"degrade_entered", "预算降级运行",
              "预算达到预警线，项目已自动进入降级运行（低成本模型优先）"};
    case BudgetEvent::kAiExceeded:
      return {"ai_budget_exceeded", "AI 运行预算耗尽",
              fmt::format("AI 运行预算已耗尽 {:.2f}/{:.2f} 元，项目已暂停，请补充预算后继续",
                          state.ai_used, state.ai_budget)};
    // Quotes just the budget, as the spend could not be read and the state holds an older figure.
    case BudgetEvent::kTotalUnknown:
      return {"total_budget_unknown", "总预算消耗查询失败",
              fmt::format("总预算消耗查询失败，按资金安全策略保守暂停（总预算 {:.2f} 元），"
                          "请检查项目账本 project_ledger 后继续",
                          state.total_budget)};
    case BudgetEvent::kTotalExceeded:
      return {"total_budget_exceeded", "总预算耗尽",
              fmt::format("项目总预算已耗尽 {:.2f}/{:.2f} 元，项目已暂停，请补充总预算后继续",
                          state.total_used, state.total_budget)};
  }
  // Every event returns above. A new event needs its own case, because reaching this point is
  // undefined behaviour.
  std::unreachable();
}

}  // namespace

void NotifyBudget(const Context& ctx, notify::NotificationSender& notifier,
                  const model::BudgetState& state, BudgetEvent event) {
  const Notice notice = NoticeOf(state, event);
  // The kind appears in the log entry alone; recipients get the title and content.
  log::WarnIfFailed(
      notifier.SendNotification(ctx, state.project_id, notice.title, notice.content, {}),
      "预算通知外发未入队（站内留底不受影响）",
      {{"project_id", state.project_id}, {"event", notice.kind}});
}

}  // namespace loom::corvane::autoops
