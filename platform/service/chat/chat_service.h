#pragma once

#include "platform/llm/gateway.h"
#include "platform/service/chat/attachment_service.h"
#include "platform/service/chat/platform_tools.h"
#include "platform/service/chat/project_relay.h"
#include "platform/service/instance/project_access.h"

namespace loom::platform::service {

struct ChatUser {
  uint64_t id = 0;
  bool is_super_admin = false;
};

struct StreamChatRequest {
  std::string message;
  std::vector<uint64_t> attachment_ids;
};
JSON_FIELDS(StreamChatRequest, message, attachment_ids);

// The turns of a chat. A conversation that names a project is answered by that project's engine,
// and any other by the platform's own assistant. Thread-safe.
class ChatService {
 public:
  // `relay` is null while forwarding is off; then the assistant answers everything.
  ChatService(const db::Database& db, const llm::Gateway& gateway,
              const ConversationService& conversations, const AttachmentService& attachments,
              const ProjectAccess& access, const ProjectRelay* relay)
      : db_(db),
        tools_(PlatformTools(db)),
        gateway_(gateway),
        conversations_(conversations),
        attachments_(attachments),
        access_(access),
        relay_(relay) {}

  // Whether the user may create or use a conversation that names this project, if any.
  Result<void> GateProjectAccess(const Context& ctx, const std::optional<std::string>& project_id,
                                 const ChatUser& user) const;

  // Refuses, before the turn's stream begins, a message that AddQuestion would refuse now.
  Result<void> AdmitMessage(const Context& ctx, const model::Conversation& conversation,
                            const StreamChatRequest& request) const {
    return conversations_.AdmitQuestion(ctx, conversation, request.message);
  }

  // Stores the message and streams the answer, which is stored only when it is complete. The
  // conversation is the user's and has passed the gate. A refusal to store the message closes
  // the stream with its own text.
  Result<void> StreamChat(const Context& ctx, model::Conversation conversation,
                          const ChatUser& user, const StreamChatRequest& request,
                          SSEWriter& out) const;

  // Runs all the calls, or none when one of them is not for users.
  Result<std::vector<llm::Message>> ExecuteTools(const Context& ctx, const ChatUser& user,
                                                 const std::vector<llm::ToolCall>& calls) const;

 private:
  Result<void> AnswerLocally(const Context& ctx, const model::Conversation& conversation,
                             const std::vector<AttachmentSummary>& files, SSEWriter& out) const;
  Context WithToolScope(const Context& ctx, const ChatUser& user) const;

  db::Database db_;
  const llm::ToolRegistry tools_;
  const llm::Gateway& gateway_;
  const ConversationService& conversations_;
  const AttachmentService& attachments_;
  const ProjectAccess& access_;
  const ProjectRelay* relay_;
};

}  // namespace loom::platform::service
