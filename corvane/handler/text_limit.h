#pragma once

#include <string_view>
#include <vector>

#include "base/core/utf8.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::handler {

// Of a chat turn's message: the length of the longest text that a converted attachment keeps.
inline constexpr size_t kMaxMessageChars = 200'000;
// Of a research topic, which every prompt of the research repeats.
inline constexpr size_t kMaxTopicChars = 10'000;
// Of a caller's text that a route writes whole into the prompts of its model calls, where no column
// bounds it: a project's description, a content brief, a question about the ledger.
inline constexpr size_t kMaxPromptChars = 10'000;
// Of the history of a chat turn, which the client keeps and sends whole with every turn, and the
// route copies into the model's prompt: how many messages, and how many characters they hold.
inline constexpr size_t kMaxHistoryMessages = 500;
inline constexpr size_t kMaxHistoryChars = 1'000'000;

// Refuses a text of a body that is longer than `limit` characters, in the words of a column that
// is too short for it, before the route copies it into prompts, history or rows.
inline Result<void> CheckTextLength(std::string_view json_key, std::string_view text,
                                    size_t limit) {
  if (text.size() <= limit || CountChars(text) <= limit) return {};
  return AppErrorf(kErrValidation, "「{}」长度不能超过 {} 个字符", json_key, limit);
}

// Calls `visit` with each text of a message of a chat's history: its role and content, and where
// it has them, its reasoning, name, the call that it answers and the calls that it asks for.
template <typename Message, typename Visit>
void VisitTexts(const Message& message, const Visit& visit) {
  visit(message.role);
  visit(message.content);
  if constexpr (requires { message.reasoning_content; }) {
    visit(message.reasoning_content);
    visit(message.name);
    visit(message.tool_call_id);
    for (const auto& call : message.tool_calls) {
      visit(call.id);
      visit(call.type);
      visit(call.function.name);
      visit(call.function.arguments);
    }
  }
}

// Refuses a chat turn's history of more than kMaxHistoryMessages messages, or whose texts together
// are longer than kMaxHistoryChars characters, before the route copies it into a prompt.
template <typename Message>
Result<void> CheckHistory(std::string_view json_key, const std::vector<Message>& history) {
  if (history.size() > kMaxHistoryMessages) {
    return AppErrorf(kErrValidation, "「{}」不能超过 {} 条消息", json_key, kMaxHistoryMessages);
  }
  size_t bytes = 0;
  for (const Message& message : history) {
    VisitTexts(message, [&](std::string_view text) { bytes += text.size(); });
  }
  if (bytes <= kMaxHistoryChars) return {};
  size_t chars = 0;
  for (const Message& message : history) {
    VisitTexts(message, [&](std::string_view text) { chars += CountChars(text); });
  }
  if (chars <= kMaxHistoryChars) return {};
  return AppErrorf(kErrValidation, "「{}」长度不能超过 {} 个字符", json_key, kMaxHistoryChars);
}

}  // namespace loom::corvane::handler
