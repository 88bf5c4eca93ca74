// Token counts for calls whose provider reports none.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "corvane/llm/chat.h"

namespace loom::corvane::llm {

// Four narrow characters, or one and a half Han or kana characters, make a token. Only an empty
// text has none.
int64_t EstimateTokens(std::string_view text);
// The same over texts as if they were written one after another.
int64_t EstimateTokens(std::span<const std::string_view> texts);
// The same over the contents of messages as if they were one text.
int64_t EstimateTokens(std::span<const Message> messages);

// The same over the contents and the reasoning of a prompt, with one token more for each message.
int64_t EstimatePromptTokens(std::span<const Message> messages);

}  // namespace loom::corvane::llm
