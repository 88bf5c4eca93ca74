/*
 * Asks the language model for a phased roadmap of a stored plan and turns the milestones in it
 * into rows. The answer is used once the call, its stream and the decoding have all succeeded;
 * otherwise the fixed template is returned. Problems are logged and never reach the caller as
 * errors.
 */
#include "corvane/strategy/roadmap_builder.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/llm/expert.h"
#include "corvane/strategy/resources.h"

namespace loom::corvane::strategy {
namespace {

constexpr llm::Expert kPlanner{
    "strategy_roadmap",
    "你是一位资深的项目管理专家和战略规划师。请基于提供的项目信息生成可行的分阶段执行路线图。"
    "输出严格符合 JSON 格式。"};

// The shape that the model's answer is decoded into. The date stays text here, so that one
// unreadable date does not cost the whole roadmap.
struct MilestoneInfo {
  std::string name;
  std::string description;
  std::string target_date;
};
JSON_FIELDS(MilestoneInfo, name, description, target_date);

struct RoadmapPhase {
  int64_t phase = 0;
  std::string name;
  std::string description;
  std::string duration;
  std::vector<MilestoneInfo> milestones;
};
JSON_FIELDS(RoadmapPhase, phase, name, description, duration, milestones);

// A date that does not match the pattern becomes a default Time instead of failing the milestone.
// The plan needs its id by now, since the row refers to it.
model::Milestone RowOf(const MilestoneInfo& milestone, const model::StrategyPlan& plan) {
  return {
      .project_id = plan.project_id,
      .strategy_id = plan.id,
      .name = milestone.name,
      .description = milestone.description,
      .target_date = Time::Parse(milestone.target_date, kDatePattern, Zone::Utc()).value_or(Time()),
      .status = model::MilestoneStatus::kPending};
}

}  // namespace

std::string GenerateInitialRoadmap() {
  return Json::ParseOrNull(resources::kInitialRoadmap).Sorted().Encode();
}

std::string RoadmapBuilder::GenerateRoadmap(const Context& ctx,
                                            const model::StrategyPlan& plan) const {
  if (!llm_.IsConfigured()) return GenerateInitialRoadmap();
  llm_.ObserveCrossProjectAttribution(ctx, kPlanner.purpose, plan.project_id);
  const auto answer = llm::CallExpert(
      ctx, llm_, kPlanner,
      Render(resources::kRoadmapPrompt,
             {{"vision", plan.vision}, {"swot", plan.swot}, {"market", plan.market}}));
  // The order matters: `answer` may be read only after the first check has passed. The second
  // catches a call that began well but whose stream ended in an error, so its content may be cut
  // short.
  if (!log::WarnIfFailed(answer, "LLM roadmap generation failed, using template") ||
      !log::WarnIfFailed(answer->outcome, "LLM roadmap stream error")) {
    return GenerateInitialRoadmap();
  }
  // An empty list parses, and is the model's roadmap as much as a long one.
  const std::string roadmap = llm::ExtractJson(answer->content);
  const auto phases = json::Decode<std::vector<RoadmapPhase>>(roadmap);
  if (!log::WarnIfFailed(phases, "LLM roadmap JSON invalid, using template")) {
    return GenerateInitialRoadmap();
  }
  for (const RoadmapPhase& phase : *phases) {
    for (const MilestoneInfo& milestone : phase.milestones) {
      // Detached from the request, so that its cancellation does not leave half of the milestones
      // unwritten. A failed insert is logged and the loop goes on with the next one.
      log::WarnIfFailed(db_.Create(ctx.Detached(), RowOf(milestone, plan)),
                        "failed to create milestone", {{"name", milestone.name}});
    }
  }
  // This is the text taken from the answer, not a new encoding of `phases`.
  return roadmap;
}

}  // namespace loom::corvane::strategy
