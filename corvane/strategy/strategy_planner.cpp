/*
 * Runs the analyses, stores the plan as the next version, and then builds its roadmap.
 */
#include "corvane/strategy/strategy_planner.h"

#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::strategy {

Result<model::StrategyPlan> StrategyPlanner::GeneratePlan(const Context& ctx,
                                                          std::string_view project_id,
                                                          std::string_view project_info) const {
  auto plan = TRY_OR(analyst_.FullAnalysis(ctx, project_id, project_info),
                     AppErrorf(kErrLLMCall, "战略分析失败: {}", error));
  // Comes before the roadmap, because the milestone rows refer to the stored plan's id.
  TRY_OR(plans_.Succeed(ctx, plan), AppErrorf(kErrDBOperation, "保存战略计划失败: {}", error));
  plan.roadmap = roadmaps_.GenerateRoadmap(ctx, plan);
  // A failure here is only logged: the caller gets the new roadmap while the row keeps the initial
  // one.
  log::WarnIfFailed(plans_.SaveRoadmap(ctx.Detached(), plan), "failed to save roadmap",
                    {{"plan_id", plan.id}});
  return plan;
}

}  // namespace loom::corvane::strategy
