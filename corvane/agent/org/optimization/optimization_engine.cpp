/*
 * Builds a prompt from collected statistics, sends it to the model and decodes the JSON answer
 * into an OptimizeResult. The regular and deep paths differ in the prompt builder and the depth
 * they pass; CallLLM and Parse serve both. An error goes back to the caller with the name of the
 * step that failed, and nothing is asked a second time here.
 */
#include "corvane/agent/org/optimization/optimization_engine.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::agent {
namespace {

constexpr auto kSystemPrompt =
    "你是 AI Agent 系统优化专家。请精简准确地分析数据并给出优化建议。直接输出 JSON 格式结果。";
// The rates are per thousand bytes, not tokens or characters: a common Chinese character takes
// three bytes in UTF-8 and counts as three.
constexpr double kYuanPerThousandPromptBytes = 0.002;
constexpr double kYuanPerThousandAnswerBytes = 0.008;
constexpr size_t kQuotedAnswerBytes = 500;

double Thousands(std::string_view text) { return static_cast<double>(text.size()) / 1000; }

// Only a code fence is taken off, also one on a single line. Prose is not searched for an object.
std::string Unfence(std::string_view answer) {
  const std::string text = Trim(answer);
  // Only a fence on a single line goes on below. There the opening fence is cut off, with or
  // without its json tag, then everything from the last fence on. If no closing fence is left,
  // rfind returns npos and substr keeps the whole rest.
  if (!text.starts_with("```") || text.contains('\n')) return Trim(llm::StripCodeFence(text));
  const std::string body = TrimPrefix(TrimPrefix(text, "```json"), "```");
  return Trim(body.substr(0, body.rfind("```")));
}

}  // namespace

Result<OptimizeResult> OptimizationEngine::RegularOptimize(
    const Context& ctx, const RegularOptimizeInput& input) const {
  const Response response = TRY(
      CallLLM(ctx, BuildRegularPrompt(input), model::OptimizationLevel::kRegular), "llm optimize");
  return TRY(Parse(response), "parse result");
}

Result<OptimizeResult> OptimizationEngine::DeepOptimize(const Context& ctx,
                                                        const DeepOptimizeInput& input) const {
  const Response response =
      TRY(CallLLM(ctx, BuildDeepPrompt(input), input.depth), "llm deep optimize");
  return TRY(Parse(response), "parse deep result");
}

Result<OptimizationEngine::Response> OptimizationEngine::CallLLM(const Context& ctx,
                                                                 const std::string& prompt,
                                                                 std::string_view depth) const {
  if (!llm_.IsConfigured()) return Error("llm router not configured");
  const Time started = clock_.Now();
  // The depth names the bill and picks the task type: any value other than light asks for complex
  // reasoning.
  const std::string answer = TRY(llm_.Ask(
      ctx, llm::AgentBill(fmt::format("role_optimize_{}", depth), prompt),
      {.messages = {llm::SystemMessage(kSystemPrompt), llm::UserMessage(prompt)},
       .stream = true,
       .task_type = depth == OptimizationDepth::kLight ? llm::TaskType::kSimpleChat
                                                       : llm::TaskType::kComplexReasoning}));
  // A prompt of 5,000 bytes and an answer of 1,000 cost 5 * 0.002 + 1 * 0.008 = 0.018 yuan. The
  // fixed system prompt is not counted.
  return Response{.content = answer,
                  .cost = Thousands(prompt) * kYuanPerThousandPromptBytes +
                          Thousands(answer) * kYuanPerThousandAnswerBytes,
                  .duration = clock_.Since(started)};
}

Result<OptimizeResult> OptimizationEngine::Parse(const Response& response) {
  const std::string text = Unfence(response.content);
  OptimizeResult result =
      TRY_OR(json::Decode<OptimizeResult>(text),
             Errorf("parse JSON: {} (raw: {})", error, CutBytes(text, kQuotedAnswerBytes, "...")));
  // These three are not among the JSON fields, so the model's answer cannot set them and they are
  // filled in after decoding.
  result.raw_response = response.content;
  result.cost = response.cost;
  result.duration_ms = response.duration / 1ms;
  return result;
}

}  // namespace loom::corvane::agent
