#pragma once

#include "base/http/stream.h"
#include "corvane/llm/gateway.h"
#include "corvane/llm/tool_registry.h"
#include "corvane/service/chat/conversations.h"
#include "corvane/service/chat/prompt.h"

namespace loom::corvane::chat {

struct StreamChatRequest {
  std::string message;
  std::vector<uint64_t> attachment_ids;
  std::vector<ChatHistoryMsg> history;
};
JSON_FIELDS(StreamChatRequest, message, OMIT_EMPTY(attachment_ids, history));

// The project in which tools act for a conversation: the one of the context's attribution. Empty
// when there is none, or when the conversation belongs to another.
std::string ToolScopeProjectID(const Context& ctx, const model::Conversation& conversation);

// The turns of the project chat, in which the model may use every registered tool. Thread-safe.
class ChatService {
 public:
  ChatService(const Conversations& conversations, const Attachments& attachments, llm::Gateway& llm,
              const llm::ToolRegistry& tools, const Clock& clock)
      : conversations_(conversations),
        attachments_(attachments),
        llm_(llm),
        tools_(tools),
        clock_(clock) {}

  // Stores the user's message and streams deltas, "tool_execute" events and at last "done". A turn
  // that fails stores no answer; its model calls are billed all the same.
  Result<void> StreamChat(const Context& ctx, model::Conversation conversation,
                          const StreamChatRequest& request, http::EventStream& events) const;

 private:
  struct Turn;

  Result<void> RunToolLoop(const Context& ctx, Turn& turn) const;
  Result<llm::Answer> AskModel(const Context& ctx, Turn& turn) const;
  void RunTools(const Context& ctx, Turn& turn, const llm::Answer& answer) const;
  void Conclude(const Context& ctx, Turn& turn) const;

  const Conversations& conversations_;
  const Attachments& attachments_;
  llm::Gateway& llm_;
  const llm::ToolRegistry& tools_;
  const Clock& clock_;
};

}  // namespace loom::corvane::chat
