#include "corvane/onboard/strategy_generator.h"

#include <utility>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/llm/expert.h"
#include "corvane/onboard/json_text.h"
#include "corvane/onboard/resources.h"

namespace loom::corvane::onboard {
namespace {

constexpr llm::Expert kStrategist{
    "onboard_strategy",
    "你是一位资深企业战略与项目执行专家。请基于项目摘要生成结构化项目执行策略，"
    "输出严格合法的 JSON，不要包含其他文本。"};

constexpr int kMaxAttempts = 3;

Result<std::string> SummarySource(const model::GuidedSession& session) {
  if (!IsBlankJson(session.summary_json)) return session.summary_json;
  if (IsBlankJson(session.collected)) {
    return Error(
        "会话内无可用的项目信息（摘要 / 档案种子均为空），无法生成策略：请先补充对话并生成摘要");
  }
  log::Info("onboard: 摘要为空，策略生成回退使用 Collected 种子信息",
            {{"session_id", session.session_id}});
  return ClampInjectedText(session.collected);
}

}  // namespace

Result<ProjectStrategy> StrategyGenerator::GenerateStrategy(const Context& ctx,
                                                            std::string_view session_id) const {
  const auto session = TRY(sessions_.Get(ctx, session_id), "get guided session");
  const std::string summary = TRY(SummarySource(session));
  const std::string prompt = Render(resources::kStrategyPrompt, {{"summary", summary}});
  for (int attempt = 1;; ++attempt) {
    const auto answer = TRY(llm::AskExpert(ctx, llm_, kStrategist, prompt), "strategy generation");
    auto strategy = llm::DecodeFilledAnswer<ProjectStrategy>(answer);
    if (strategy) return strategy;
    log::Warn("failed to parse strategy JSON, retrying",
              {{"attempt", attempt}, {"max_retries", kMaxAttempts}, {"error", strategy.error()}});
    if (attempt == kMaxAttempts) {
      return strategy.error().Wrap("strategy JSON invalid after {} attempts", kMaxAttempts);
    }
  }
}

Result<void> StrategyGenerator::ConfirmStrategy(const Context& ctx, std::string_view session_id,
                                                ProjectStrategy strategy) const {
  const std::string project = TRY(sessions_.Get(ctx, session_id)).project_id;
  std::string kept = json::Encode(std::exchange(strategy, {}));
  const size_t size = kept.size();
  // What it replaces is counted too, until the rows are counted again.
  TRY(rows_.Keep(ctx, project, size,
                 [&] {
                   return sessions_.Update(ctx, session_id,
                                           {{"strategy_json", std::move(kept)},
                                            {"strategy_confirmed", true},
                                            {"stage", model::GuidedStage::kDone}});
                 }),
      "confirm strategy");
  log::Info("project strategy confirmed", {{"session_id", session_id}});
  return {};
}

}  // namespace loom::corvane::onboard
