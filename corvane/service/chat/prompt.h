#pragma once

#include <span>

#include "corvane/llm/chat.h"
#include "corvane/service/chat/attachments.h"

namespace loom::corvane::chat {

// An entry of the client's own copy of the conversation.
struct ChatHistoryMsg {
  std::string role;
  std::string content;
};
JSON_FIELDS(ChatHistoryMsg, role, content);

// The prompt of a turn: the rules, what only the client remembers, then the stored messages, of
// which the last carries the attachments. Stored tool calls are left out: their results are not
// stored, and model services refuse a call without one.
std::vector<llm::Message> BuildLLMMessages(const model::Conversation& conversation,
                                           std::span<const ChatHistoryMsg> client_history,
                                           std::span<const model::ChatMessage> stored,
                                           std::span<const AttachmentSummary> attachments);

}  // namespace loom::corvane::chat
