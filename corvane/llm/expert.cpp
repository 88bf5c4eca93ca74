/*
 * Puts a fixed role and a question to the gateway as a system and a user message. `CallExpert`
 * hands back the answer with its outcome unchecked; `AskExpert` builds on it and reduces both to
 * text or error.
 */
#include "corvane/llm/expert.h"

namespace loom::corvane::llm {

Result<Answer> CallExpert(const Context& ctx, Gateway& llm, const Expert& expert,
                          const std::string& question) {
  if (!llm.IsConfigured()) return Error("llm router not configured");
  return llm.Call(ctx, {.purpose = std::string(expert.purpose), .prompt = question},
                  {.messages = {SystemMessage(std::string(expert.role)), UserMessage(question)},
                   .task_type = TaskType::kComplexReasoning});
}

Result<std::string> AskExpert(const Context& ctx, Gateway& llm, const Expert& expert,
                              const std::string& question) {
  Answer answer = TRY(CallExpert(ctx, llm, expert, question));
  // Checked before the content is taken, so text from a failed answer is dropped.
  TRY(answer.outcome);
  return std::move(answer.content);
}

}  // namespace loom::corvane::llm
