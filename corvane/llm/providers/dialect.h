#pragma once

namespace loom::corvane::llm {

// How much of the chat-completions protocol a service speaks.
enum class Dialect {
  kBasic,
  // Also reasoning (the switch, its text and its token count), strict tools and cache counts.
  kExtended,
};

}  // namespace loom::corvane::llm
