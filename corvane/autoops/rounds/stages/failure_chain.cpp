/*
 * Answers a failed round by changing one setting of the task, or by halting the project.
 * RunFailureChain raises the counters, and fail_count then selects the step that Degrade applies
 * in memory and StoreDegrade writes to the task's row. Because ResetFailures clears the counters
 * after a success, the steps start again from the first one.
 */
#include "corvane/autoops/rounds/stages/failure_chain.h"

#include "base/log/log.h"
#include "corvane/autoops/tasks/roster.h"

namespace loom::corvane::autoops {
namespace {

// Each is numbered by the failure that it answers.
enum class DegradeStrategy { kNone, kSwitchEngine, kSwitchRole, kHalveWeight };

// Counts 1, 2 and 3 map to the enumerators of the same value, and 4 or more to kNone. The order of
// the enumerators is therefore the order of the steps. The caller has already raised the count, so
// it starts at 1.
DegradeStrategy NextDegradeStrategy(int64_t fail_count) {
  return fail_count <= std::to_underlying(DegradeStrategy::kHalveWeight)
             ? static_cast<DegradeStrategy>(fail_count)
             : DegradeStrategy::kNone;
}

Result<void> StoreDegrade(const Round& round, const ScheduleTask& task) {
  const auto stored = round.rows.Task(task.task_id)
                          .Update({{"engine_type", task.engine_type},
                                   {"role_id", task.role_id},
                                   {"time_slice_weight", task.time_slice_weight}});
  // An update that succeeds but matches no row is a failure too, because the new settings would
  // exist only in memory.
  if (stored.value_or(0) > 0) return {};
  const Error failure =
      stored ? Errorf("auto-ops: 降级结果落库未命中（0 行）project_id={} task_id={}",
                      round.project_id(), task.task_id)
             : stored.error().Wrap("auto-ops: 降级结果落库失败 project_id={} task_id={}",
                                   round.project_id(), task.task_id);
  log::Warn("persist degrade failed", {{"error", failure}});
  return failure;
}

Result<void> SwitchRole(Round& round, ScheduleTask& task) {
  const auto candidate = FindFallbackRole(round.rows.ctx, round.rows.db, task.role_id);
  if (!candidate) {
    round.Notify("降级失败：无可替换角色",
                 fmt::format("任务 {} 连续失败，降级策略需要替换角色版本，但未找到与 {} "
                             "同岗位的可用的候选角色，已暂停项目循环，请人工介入",
                             task.task_id, task.role_id));
    // Without a candidate the project halts here, even if the failure limit is not yet reached.
    round.GuardPause("degrade_no_fallback_role: " + task.task_id);
    return Errorf("degrade switch-role-version: no candidate for role {}, project paused",
                  task.role_id);
  }
  // The task is changed before the write, since StoreDegrade takes the values from it.
  task.role_id = *candidate;
  TRY(StoreDegrade(round, task), "task round failed, 降级换角色版本未落库（task={} → {}）",
      task.task_id, task.role_id);
  log::Warn("task round failed, degrade applied (switch role)", {{"task_id", task.task_id},
                                                                 {"fail_count", task.fail_count},
                                                                 {"fallback_role_id", *candidate}});
  return {};
}

Result<void> Degrade(Round& round, ScheduleTask& task) {
  using model::EngineType;
  const DegradeStrategy strategy = NextDegradeStrategy(task.fail_count);
  switch (strategy) {
    case DegradeStrategy::kSwitchEngine:
      task.engine_type =
          task.engine_type == EngineType::kLoop ? EngineType::kAgent : EngineType::kLoop;
      break;
    case DegradeStrategy::kSwitchRole:
      return SwitchRole(round, task);
    case DegradeStrategy::kHalveWeight:
      // Integer division turns 5 into 2 and 3 into 1. A weight of 1 is left alone, as halving it
      // would give 0.
      if (task.time_slice_weight > 1) task.time_slice_weight /= 2;
      break;
    case DegradeStrategy::kNone:
      break;
  }
  const int number = std::to_underlying(strategy);
  // kNone comes through here as well: the unchanged settings are stored and logged as strategy 0.
  TRY(StoreDegrade(round, task), "task round failed, 降级策略 {} 未落库（task={}）", number,
      task.task_id);
  log::Warn("task round failed, degrade applied",
            {{"task_id", task.task_id}, {"fail_count", task.fail_count}, {"strategy", number}});
  return {};
}

}  // namespace

Result<void> RunFailureChain(Round& round, ScheduleTask& task) {
  // Goes up whichever task fails and serves only the error text below. The task's own count
  // decides.
  const int64_t consecutive_errors = ++round.consecutive_errors;
  // With a limit of 3, failures 1 and 2 degrade the task and the third halts the project, so
  // kHalveWeight needs a limit of at least 4. A limit of 1 or less halts at the first failure.
  if (++task.fail_count < round.services.max_consecutive_failures) return Degrade(round, task);

  round.Notify("连续执行错误",
               fmt::format("任务 {} 连续失败 {} 轮（kestrix 非零退出/启动失败/异常/超时），"
                           "已暂停项目循环，请人工介入",
                           task.task_id, task.fail_count));
  round.GuardPause(
      fmt::format("consecutive_errors_limit: task={} count={}", task.task_id, task.fail_count));
  return Errorf("consecutive execution errors reached {}, project paused", consecutive_errors);
}

void ResetFailures(Round& round, ScheduleTask& task) {
  round.consecutive_errors = 0;
  task.fail_count = 0;
}

}  // namespace loom::corvane::autoops
