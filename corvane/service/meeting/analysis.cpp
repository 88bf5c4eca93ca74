/*
 * Has a model turn meeting minutes into a structured analysis, reads the deadlines written in such
 * text, and renders an analysis as Markdown. The three functions share no state.
 */
#include "corvane/service/meeting/analysis.h"

#include <utility>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "corvane/llm/json_cut.h"
#include "corvane/llm/tokens.h"
#include "corvane/service/meeting/resources.h"

namespace loom::corvane::meeting {

Result<Analysis> Analyze(const Context& ctx, llm::Gateway& llm, std::string minutes) {
  constexpr auto kRules = "你是专业的会议纪要整理助手，擅长从会议记录中提炼摘要、决策与行动项。";
  if (!llm.IsConfigured()) return Errorf("LLM 网关未就绪");

  // The minutes may be long: they are let go of once in the prompt, the prompt goes to the model
  // as its one copy, and the bill is estimated from it beforehand rather than kept beside it.
  std::string prompt =
      Render(resources::kAnalysisPrompt, {{"minutes", std::exchange(minutes, {})}});
  const llm::Bill bill{.purpose = "meeting_summarize",
                       .prompt_tokens = llm::EstimateTokens(prompt)};
  llm::ChatRequest request{.response_format = llm::JsonObjectFormat(),
                           .task_type = llm::TaskType::kComplexReasoning};
  request.messages.push_back(llm::SystemMessage(kRules));
  request.messages.push_back(llm::UserMessage(std::move(prompt)));
  const auto answer = TRY(llm.Call(ctx, bill, std::move(request)), "调用 LLM 失败");
  // The call can succeed while the streamed answer broke off with an error, so the outcome is
  // checked before the content is decoded.
  TRY(answer.outcome, "LLM 流式输出错误");

  auto analysis =
      TRY(json::Decode<Analysis>(llm::ExtractJson(answer.content)), "解析 LLM 输出失败");
  // Either a title or a summary is enough; JSON that decodes but has neither counts as a failure.
  if (analysis.title.empty() && analysis.summary.empty()) return Errorf("LLM 未返回有效梳理结果");
  return analysis;
}

std::optional<Time> ParseDeadline(std::string_view text) {
  static const Regex kShortHour(R"( (\d:))");
  // Pads an hour of one digit: "2025-03-01 9:30" becomes "2025-03-01 09:30", while " 14:30" does
  // not match and stays.
  const std::string deadline = kShortHour.ReplaceAll(Trim(text), R"( 0\1)");
  // These forms carry no zone and are read as UTC. RFC 3339 text, tried last, brings its own
  // offset. Text that fits none gives no deadline rather than an error.
  for (const auto* pattern : {"%Y-%m-%d", "%Y/%m/%d", "%Y-%m-%d %H:%M", "%Y/%m/%d %H:%M"}) {
    if (const auto time = Time::Parse(deadline, pattern, Zone::Utc())) return *time;
  }
  if (const auto time = Time::ParseRfc3339(deadline)) return *time;
  return std::nullopt;
}

// A list that is absent and one that is empty are treated alike: the section is left out with its
// heading.
std::string BuildMeetingRAGContent(const Analysis& analysis) {
  std::string text = fmt::format("# {}\n\n", analysis.title);
  if (!analysis.summary.empty()) text += fmt::format("## 会议摘要\n{}\n\n", analysis.summary);
  if (analysis.decisions && !analysis.decisions->empty()) {
    // The format supplies the first dash and the separator the others, so A and B become "- A\n-
    // B".
    text += fmt::format("## 决策\n- {}\n\n", Join(*analysis.decisions, "\n- "));
  }
  if (!analysis.action_items || analysis.action_items->empty()) return text;
  text += "## 行动项\n";
  for (const ActionItem& item : *analysis.action_items) {
    if (item.content.empty()) continue;
    text += item.assignee.empty()
                ? fmt::format("- {}\n", item.content)
                : fmt::format("- {}（责任人：{}）\n", item.content, item.assignee);
  }
  return text;
}

}  // namespace loom::corvane::meeting
