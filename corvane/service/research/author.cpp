/*
 * Asks a language model to split a research topic into sub-questions and later to write the report
 * from the material found. Decompose and Write are the two entry points, and both reach the model
 * through Ask, which returns the JSON part of its answer. Errors stop at these two: the first
 * falls back to the topic itself, the second to a report without conclusions.
 */
#include "corvane/service/research/author.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/json_cut.h"
#include "corvane/service/research/resources.h"

namespace loom::corvane::research {
namespace {

constexpr size_t kMaxMaterialChars = 20'000;

struct Plan {
  Questions sub_questions;
};
JSON_FIELDS(Plan, sub_questions);

// Keeps each question as a section with a placeholder conclusion, so the reader still sees what
// was researched.
Report PlainReport(const std::string& topic, const Questions& questions) {
  Report report{topic, "研究已完成，但自动报告生成失败。请参考下方子问题与来源检索结果。"};
  for (const std::string& question : questions) {
    report.sections.push_back({question, "（未能自动生成结论，请查阅来源检索结果）"});
  }
  return report;
}

}  // namespace

// A failed call becomes empty text, which decodes to no questions and so takes the same path as an
// unusable answer. The depth must be at least 1, as it is also the number of questions kept.
Questions Author::Decompose(const Context& ctx, const std::string& topic, int64_t depth) const {
  const std::string text =
      Ask(ctx, "deep_research_decompose",
          "你是专业的研究策划助手，擅长将研究主题拆解为清晰、可检索的子问题。",
          Render(resources::kDecomposePrompt, {{"depth", std::to_string(depth)}, {"topic", topic}}))
          .value_or("");
  Questions questions = json::DecodeOr<Plan>(text).sub_questions;
  // The model may answer with a bare array instead of an object with sub_questions, so the same
  // text is tried in both shapes.
  if (questions.empty()) questions = json::DecodeOr<Questions>(text);
  if (questions.empty()) return {topic};
  // With a depth of 3 and five questions, the first three stay.
  if (std::ssize(questions) > depth) questions.erase(questions.begin() + depth, questions.end());
  return questions;
}

Report Author::Write(const Context& ctx, const std::string& topic, const Questions& questions,
                     std::string_view material) const {
  auto report = Synthesize(ctx, topic, questions, material);
  if (!log::WarnIfFailed(report, "deep research: synthesize failed, fallback to plain report")) {
    return PlainReport(topic, questions);
  }
  // A missing title alone does not discard the report.
  if (report->title.empty()) report->title = topic;
  return std::move(*report);
}

Result<Report> Author::Synthesize(const Context& ctx, const std::string& topic,
                                  const Questions& questions, std::string_view material) const {
  // The material is cut to 20,000 characters to bound the prompt, so whatever comes last in it is
  // lost first.
  const std::string prompt =
      Render(resources::kReportPrompt, {{"topic", topic},
                                        {"questions", Join(questions, "、")},
                                        {"material", CutChars(material, kMaxMaterialChars, "…")}});
  const std::string text = TRY(
      Ask(ctx, "deep_research_report",
          "你是资深的研究分析师，擅长整合多来源信息，撰写结构清晰、有据可依的研究报告。", prompt));
  return TRY(json::Decode<Report>(text), "解析报告输出失败");
}

// The rules go out as the system message and the prompt as the user's. The request asks for a JSON
// object, yet the answer is still searched for its JSON part before it is decoded.
Result<std::string> Author::Ask(const Context& ctx, std::string purpose, std::string rules,
                                const std::string& prompt) const {
  if (!llm_.IsConfigured()) return Errorf("LLM 网关未就绪");
  const llm::Bill bill{.purpose = std::move(purpose), .prompt = prompt};
  const llm::ChatRequest request{
      .messages = {llm::SystemMessage(std::move(rules)), llm::UserMessage(prompt)},
      .response_format = llm::JsonObjectFormat(),
      .task_type = llm::TaskType::kComplexReasoning};
  const auto answer = TRY(llm_.Call(ctx, bill, request), "调用 LLM 失败");
  // The call can succeed and its output still break off, so the outcome is checked before the
  // content is used.
  TRY(answer.outcome, "LLM 流式输出错误");
  return llm::ExtractJson(answer.content);
}

}  // namespace loom::corvane::research
