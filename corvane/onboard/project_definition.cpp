/*
 * Derives from a session's stored columns what a build needs: the owning project, whether there is
 * anything to build from, the summary, and the goal and context for the decomposer. Blank columns
 * are skipped throughout.
 */
#include "corvane/onboard/project_definition.h"

#include "base/core/text.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/onboard/json_text.h"

namespace loom::corvane::onboard {
namespace {

std::string Section(std::string_view heading, std::string_view column) {
  return IsBlankJson(column) ? "" : fmt::format("{}\n{}\n", heading, ClampInjectedText(column));
}

}  // namespace

std::string ProjectOf(const Context& ctx, const model::GuidedSession& session) {
  // The session's own project comes first here; SessionStore::Create, by contrast, prefers the
  // context's.
  return FirstNonEmpty({Trim(session.project_id), llm::CtxProjectID(ctx)});
}

bool HasProjectDefinition(const model::GuidedSession& session) {
  return !IsBlankJson(session.summary_json) || !IsBlankJson(session.collected) ||
         !IsBlankJson(session.strategy_json);
}

std::string PickSummary(const model::GuidedSession& session) {
  if (!IsBlankJson(session.summary_json)) return session.summary_json;
  JsonMap summary = {{"collected", ParseJsonObject(session.collected)},
                     {"strategy", ParseJsonObject(session.strategy_json)}};
  // Empty parts go before "source" is added, or the result would never be empty. Facts
  // {"goal":"x"} without a strategy give {"collected":{"goal":"x"},"source":"guided_session"}.
  std::erase_if(summary, [](const auto& part) { return part.second.empty(); });
  if (!summary.empty()) summary["source"] = "guided_session";
  return json::Encode(summary);
}

std::string GoalText(const model::GuidedSession& session) {
  // The summary outranks the collected facts, and the fixed sentence at the end keeps the goal
  // from being empty.
  return FirstNonEmpty({FirstText(ParseJsonObject(session.summary_json),
                                  {"primary_goal", "description", "core_problem", "project_name"}),
                        FirstText(ParseJsonObject(session.collected),
                                  {"goal", "description", "core_problem", "project_name"}),
                        "根据引导会话收集的信息完成项目建项并推进初始任务执行"});
}

std::string ContextText(const model::GuidedSession& session) {
  // Each column is clamped separately, so the three together can reach 1536000 bytes plus
  // headings.
  return Trim(Section("## 项目结构化摘要（JSON）", session.summary_json) +
              Section("## 引导收集信息（JSON）", session.collected) +
              Section("## 已确认执行策略（JSON）", session.strategy_json));
}

}  // namespace loom::corvane::onboard
