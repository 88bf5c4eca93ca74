// One question to a model in a fixed role, without tools or history.
#pragma once

#include <string>
#include <string_view>

#include "corvane/llm/gateway.h"

namespace loom::corvane::llm {

struct Expert {
  std::string_view purpose;  // Names the feature in the billing row.
  std::string_view role;     // The system message.
};

// Asks on the route for complex reasoning, at the cost of the context's project. Fails only when
// the call did not start.
Result<Answer> CallExpert(const Context& ctx, Gateway& llm, const Expert& expert,
                          const std::string& question);

// The answer's text, or either failure.
Result<std::string> AskExpert(const Context& ctx, Gateway& llm, const Expert& expert,
                              const std::string& question);

// Decodes the JSON in an answer. One that says nothing (null, {} or []) is a failure too.
template <typename T>
Result<T> DecodeFilledAnswer(std::string_view answer) {
  const Json value = TRY(Json::Parse(ExtractJson(answer)));
  T decoded = TRY(json::Decode<T>(value));
  if (value.empty()) return Error("empty JSON answer");
  return decoded;
}

}  // namespace loom::corvane::llm
