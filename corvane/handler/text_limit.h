#pragma once

#include <string_view>

#include "base/core/utf8.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::handler {

// Of a chat turn's message: the length of the longest text that a converted attachment keeps.
inline constexpr size_t kMaxMessageChars = 200'000;
// Of a research topic, which every prompt of the research repeats.
inline constexpr size_t kMaxTopicChars = 10'000;

// Refuses a text of a body that is longer than `limit` characters, in the words of a column that
// is too short for it, before the route copies it into prompts, history or rows.
inline Result<void> CheckTextLength(std::string_view json_key, std::string_view text,
                                    size_t limit) {
  if (text.size() <= limit || CountChars(text) <= limit) return {};
  return AppErrorf(kErrValidation, "「{}」长度不能超过 {} 个字符", json_key, limit);
}

}  // namespace loom::corvane::handler
