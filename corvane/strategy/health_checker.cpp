/*
 * Reports a project's health by asking a model first and falling back on fixed rules. CheckHealth
 * needs an active plan; given one, RateByModel answers nullopt whenever the model yields no usable
 * rating, and only then are the milestones counted for RateByRules. Trouble with the model is
 * therefore never an error to the caller.
 */
#include "corvane/strategy/health_checker.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/expert.h"
#include "corvane/strategy/resources.h"

namespace loom::corvane::strategy {
namespace {

using model::MilestoneStatus;

constexpr llm::Expert kAssessor{
    "strategy_health_check",
    "你是一位项目管理健康评估专家。请分析项目状态并给出健康评分。输出严格 JSON 格式。"};

constexpr auto kModelTimeLimit = 8s;

}  // namespace

Result<HealthReport> HealthChecker::CheckHealth(const Context& ctx,
                                                std::string_view project_id) const {
  const auto plan = TRY(plans_.ActivePlan(ctx, project_id), "strategy plan not found");
  auto rating = RateByModel(ctx, plan);
  if (!rating) rating = RateByRules(CountProgress(ctx, project_id), clock_.Since(plan.created_at));
  return HealthReport{*std::move(rating), plan.project_id, clock_.Now()};
}

std::optional<HealthRating> HealthChecker::RateByModel(const Context& ctx,
                                                       const model::StrategyPlan& plan) const {
  // Having no model is not treated as a failure, so nothing is logged.
  if (!llm_.IsConfigured()) return std::nullopt;
  const auto stats = MilestoneStats(ctx, plan.project_id);
  // The statistics only enrich the prompt: if they fail, their place stays empty and the model is
  // asked all the same.
  log::WarnIfFailed(stats, "failed to get milestone stats");
  const std::string prompt = Render(resources::kHealthPrompt, {{"vision", plan.vision},
                                                               {"swot", plan.swot},
                                                               {"market", plan.market},
                                                               {"milestones", stats.value_or("")}});
  llm_.ObserveCrossProjectAttribution(ctx, kAssessor.purpose, plan.project_id);
  const auto answer =
      llm::CallExpert(ctx.WithTimeout(kModelTimeLimit, clock_), llm_, kAssessor, prompt);
  // The call can fail, and so can the stream of an answer that did begin. The order matters,
  // because `answer->outcome` may be read only once the call is known to have succeeded.
  if (!log::WarnIfFailed(answer, "LLM health check failed, using rule-based check") ||
      !log::WarnIfFailed(answer->outcome, "LLM health check stream error")) {
    return std::nullopt;
  }
  const auto rating = llm::DecodeFilledAnswer<HealthRating>(answer->content);
  if (!log::WarnIfFailed(rating, "failed to parse health report JSON",
                         {{"raw", CutBytes(answer->content, kLoggedAnswerBytes)}})) {
    return std::nullopt;
  }
  return *rating;
}

Result<std::string> HealthChecker::MilestoneStats(const Context& ctx,
                                                  std::string_view project_id) const {
  const auto statuses = TRY(plans_.Milestones(ctx, project_id).Pluck<std::string>("status"));
  // Each known status gets a key, even at 0, while the total also includes any milestone whose
  // status is not in kAll.
  Json stats{{"total", statuses.size()}};
  for (const std::string_view status : MilestoneStatus::kAll) {
    stats.Set(status, std::ranges::count(statuses, status));
  }
  return stats.Encode();
}

// A count that fails reads as 0.
MilestoneProgress HealthChecker::CountProgress(const Context& ctx,
                                               std::string_view project_id) const {
  const auto all = plans_.Milestones(ctx, project_id);
  const auto in = [&](const char* status) { return all.Where("status = ?", status); };
  // The zero time stands for a date that could not be read.
  const auto overdue = in(MilestoneStatus::kPending)
                           .Where("target_date > ? AND target_date < ?", Time(), clock_.Now());
  // These are separate queries, so one can fail while others succeed. A total that reads as 0 is
  // harmless to the rules, which then treat the project as having no milestones and never divide
  // by it.
  return {.total = all.Count().value_or(0),
          .overdue = overdue.Count().value_or(0),
          .in_progress = in(MilestoneStatus::kInProgress).Count().value_or(0),
          .completed = in(MilestoneStatus::kCompleted).Count().value_or(0)};
}

}  // namespace loom::corvane::strategy
