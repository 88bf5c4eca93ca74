// A direct call is a model call that no coding-agent round makes: chat, reviews, reports, tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "corvane/llm/chat.h"

namespace loom::corvane::llm {

// Whom a billing row is written for.
struct Payer {
  std::string project_id;
  std::string task_id;
  std::string role_id;
  uint64_t round_id = 0;
};

// What a call consumed. The texts give an estimate when the provider reported no usage.
struct Consumption {
  std::optional<Usage> usage;
  std::string_view prompt;
  std::string_view output;
  // The estimate of the prompt, where the prompt's text is not at hand; it holds over `prompt`.
  std::optional<int64_t> prompt_tokens;
};

// Turns a direct call into a billing row; the accounting implements it. Thread-safe.
class DirectLLMRecorder {
 public:
  virtual ~DirectLLMRecorder() = default;

  // Never fails, and writes its row also when `ctx` has ended.
  virtual void RecordDirectCall(const Context& ctx, const Payer& payer, std::string_view purpose,
                                const Consumption& consumed) = 0;
};

}  // namespace loom::corvane::llm
