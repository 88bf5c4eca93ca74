/*
 * Pauses a running project once its used amount reaches its total budget, then leaves a provision
 * log entry and a warning.
 */
#include "platform/service/money/budget_fuse.h"

#include <tuple>

#include "base/log/log.h"

namespace loom::platform::service {

Result<void> BudgetFuse::CheckBudgetStatus(const Context& ctx, uint64_t project_id) const {
  const auto budget = projects_.GetBudget(ctx, project_id);
  // Reaching the budget is enough: 100 used of 100 pauses, 99.99 does not.
  if (!budget || budget->total_budget <= 0 || budget->used_amount < budget->total_budget) return {};
  // Only the check that finds the project running goes on, so later checks add no second entry.
  if (!TRY(projects_.PauseIfRunning(ctx, project_id))) return {};

  const std::string message = fmt::format(
      "项目 AI 预算熔断：已消耗 ¥{:.2f} ≥ 预算 ¥{:.2f}，状态 running→paused（恢复需人工调高预算后操作）",
      budget->used_amount, budget->total_budget);
  // The pause already stands, so a failure to log it is dropped.
  std::ignore = projects_.CreateProvisionLog(ctx, {.project_id = project_id,
                                                   .step = "budget_meltdown",
                                                   .status = model::StepStatus::kSuccess,
                                                   .message = message});
  log::Warn(
      "project paused by budget fuse",
      {{"project", project_id}, {"used", budget->used_amount}, {"total", budget->total_budget}});
  return {};
}

}  // namespace loom::platform::service
