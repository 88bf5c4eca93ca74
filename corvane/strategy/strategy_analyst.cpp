/*
 * Makes a strategy plan from a project description with three questions to the language model. The
 * SWOT and the market analysis run side by side, and their encoded results feed the prompt for the
 * vision. A failed call ends the analysis with an error, whereas an answer that cannot be decoded
 * is carried on as raw text in one of the report's fields.
 */
#include "corvane/strategy/strategy_analyst.h"

#include <future>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/expert.h"
#include "corvane/strategy/resources.h"
#include "corvane/strategy/roadmap_builder.h"

namespace loom::corvane::strategy {
namespace {

constexpr llm::Expert kAnalyst{
    "strategy_analyst",
    "你是一位资深的商业战略顾问和行业分析师。请基于提供的项目信息进行深度分析，"
    "输出结构化 JSON 结果。确保 JSON 格式正确，可直接解析。"};

// The caller builds `fallback` from the same answer, so nothing of the text is lost when decoding
// fails. Only the log entry is cut, to kLoggedAnswerBytes.
template <typename T>
T DecodeOrWarn(std::string_view answer, std::string_view warning, T fallback) {
  const auto decoded = json::Decode<T>(llm::ExtractJson(answer));
  log::WarnIfFailed(decoded, warning, {{"raw", CutBytes(answer, kLoggedAnswerBytes)}});
  return decoded.value_or(std::move(fallback));
}

}  // namespace

Result<model::StrategyPlan> StrategyAnalyst::FullAnalysis(const Context& ctx,
                                                          std::string_view project_id,
                                                          std::string_view project_info) const {
  log::Info("starting full strategic analysis", {{"project_id", project_id}});
  llm_.ObserveCrossProjectAttribution(ctx, kAnalyst.purpose, project_id);
  // The task borrows `ctx` and `project_info` by reference. That holds because a future from
  // std::async waits in its destructor, so this function cannot be left while the task still runs.
  auto pending_swot = std::async(std::launch::async, [&] { return BuildSWOT(ctx, project_info); });
  const auto market = AnalyzeMarket(ctx, project_info);

  // The status and version are starting values: PlanBook::Succeed numbers the plan anew when it is
  // stored. The roadmap stands until RoadmapBuilder supplies another.
  model::StrategyPlan plan{.project_id = std::string(project_id),
                           .roadmap = GenerateInitialRoadmap(),
                           .status = model::StrategyStatus::kActive,
                           .version = 1};
  // The SWOT is looked at first, so if both analyses fail its error is the one returned. Both
  // fields must be filled before GenerateStrategy, which reads them from the plan.
  plan.swot = json::Encode(TRY(pending_swot.get(), "swot"));
  plan.market = json::Encode(TRY(market, "market"));
  // Only the vision is kept from the result; its advice and its own copies of the two analyses are
  // dropped.
  plan.vision = TRY(GenerateStrategy(ctx, plan, project_info), "strategy").vision;
  return plan;
}

Result<MarketAnalysis> StrategyAnalyst::AnalyzeMarket(const Context& ctx,
                                                      std::string_view project_info) const {
  const std::string prompt = Render(resources::kMarketPrompt, {{"project", project_info}});
  const auto answer = TRY(llm::AskExpert(ctx, llm_, kAnalyst, prompt), "market analysis");
  // The fallback puts the whole answer into the industry trend. Its recommendations are an empty
  // list and are written as [], while the competitors stay unset and are written as null.
  return DecodeOrWarn(
      answer, "failed to parse market analysis JSON, using raw text",
      MarketAnalysis{.industry_trend = answer, .recommendations = std::vector<std::string>()});
}

Result<SWOTReport> StrategyAnalyst::BuildSWOT(const Context& ctx,
                                              std::string_view project_info) const {
  const std::string prompt = Render(resources::kSwotPrompt, {{"project", project_info}});
  const auto answer = TRY(llm::AskExpert(ctx, llm_, kAnalyst, prompt), "swot analysis");
  // In the fallback the summary carries the answer and the four lists are null.
  return DecodeOrWarn(answer, "failed to parse SWOT JSON", SWOTReport{.summary = answer});
}

Result<StrategyResult> StrategyAnalyst::GenerateStrategy(const Context& ctx,
                                                         const model::StrategyPlan& analysed,
                                                         std::string_view project_info) const {
  const std::string prompt =
      Render(resources::kVisionPrompt,
             {{"project", project_info}, {"market", analysed.market}, {"swot", analysed.swot}});
  const auto answer = TRY(llm::AskExpert(ctx, llm_, kAnalyst, prompt), "strategy generation");
  // The fallback vision is the entire answer, so the plan still gets a vision when the model
  // replies in prose.
  return DecodeOrWarn(answer, "failed to parse strategy JSON",
                      StrategyResult{.vision = answer, .strategic_advice = std::vector{answer}});
}

}  // namespace loom::corvane::strategy
