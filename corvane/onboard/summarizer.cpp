#include "corvane/onboard/summarizer.h"

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/log/log.h"
#include "corvane/llm/expert.h"
#include "corvane/onboard/json_text.h"
#include "corvane/onboard/resources.h"

namespace loom::corvane::onboard {
namespace {

constexpr llm::Expert kGuide{
    "onboard_summarize",
    "你是 Velmora 企业智能引擎的项目引导员。请基于引导会话的对话历史与已收集信息，"
    "汇总出结构化项目摘要，输出严格合法的 JSON，不要包含其他文本。"};

constexpr auto kDigestKey = "_source_digest";

std::string HistoryDigest(std::string_view history) {
  return crypto::Sha256Hex(JsonOr(Trim(history), "[]"));
}

Result<JsonMap> ParseSummaryObject(std::string_view answer) {
  JsonMap summary = TRY(json::Decode<JsonMap>(llm::ExtractJson(answer)));
  if (summary.empty()) return Error("empty JSON object");
  return summary;
}

}  // namespace

Json SummarizeOutcome::ToJson() const {
  Json outcome(session);
  if (!summary.empty()) outcome.Set("summary", summary);
  if (!warning.empty()) outcome.Set("warning", warning);
  if (cached) outcome.Set("cached", true);
  return outcome;
}

Result<SummarizeOutcome> Summarizer::SummarizeSession(const Context& ctx,
                                                      std::string_view session_id) const {
  const auto session = TRY(sessions_.Get(ctx, session_id));
  TRY(RefuseAbandoned(session));
  const std::string digest = HistoryDigest(session.history);
  if (const JsonMap stored = ParseJsonObject(session.summary_json);
      FirstText(stored, {kDigestKey}) == digest) {
    return SummarizeOutcome{.session = session, .summary = stored, .cached = true};
  }

  const std::string answer = TRY(Ask(ctx, session), "summarize");
  SummarizeOutcome outcome;
  if (const auto summary = ParseSummaryObject(answer)) {
    outcome.summary = *summary;
    TRY(Save(ctx, session_id, *summary, digest), "save summarize result");
  } else {
    log::Warn("onboard: summarize 输出非法 JSON，降级处理（不覆盖既有摘要）",
              {{"session_id", session_id}, {"error", summary.error()}});
    outcome.warning = "summary JSON parse failed: " + summary.error().text();
    TRY(SaveFallback(ctx, session_id, answer), "save summarize fallback");
  }
  outcome.session = TRY(sessions_.Get(ctx, session_id));
  return outcome;
}

Result<std::string> Summarizer::Ask(const Context& ctx, const model::GuidedSession& session) const {
  return llm::AskExpert(
      ctx, llm_, kGuide,
      Render(resources::kSummaryPrompt,
             {{"history", ClampInjectedText(JsonOr(session.history, "[]"))},
              {"collected", ClampInjectedText(JsonOr(session.collected, kEmptyObject))}}));
}

Result<void> Summarizer::Save(const Context& ctx, std::string_view session_id,
                              const JsonMap& summary, const std::string& digest) const {
  const auto copy_public_keys = [&](JsonMap& collected) {
    for (const auto& [key, value] : summary) {
      if (!key.starts_with('_')) collected[key] = value;
    }
  };
  return sessions_.EditCollected(ctx, session_id, copy_public_keys,
                                 {{"summary_json", Json(summary).Set(kDigestKey, digest).Encode()},
                                  {"stage", model::GuidedStage::kSummarize}});
}

// Looks at the session anew, since another call may have stored a summary while the model answered.
Result<void> Summarizer::SaveFallback(const Context& ctx, std::string_view session_id,
                                      std::string_view answer) const {
  db::Assignments changes = {{"stage", model::GuidedStage::kSummarize}};
  if (IsBlankJson(TRY(sessions_.Get(ctx, session_id)).summary_json)) {
    const Json fallback{{"description", Trim(answer)}, {"source", "summarize_fallback"}};
    changes.push_back({"summary_json", fallback.Encode()});
  }
  return sessions_.Update(ctx, session_id, changes);
}

}  // namespace loom::corvane::onboard
