/*
 * Declares the handler for chats and their attachments; its private methods are reached through
 * the routes that BindRoutes registers.
 */
#pragma once

#include "platform/handler/handler.h"
#include "platform/service/chat/chat_service.h"

namespace loom::platform::handler {

// The logged-in user's conversations, under /chat.
class ChatHandler {
 public:
  ChatHandler(const service::ConversationService& conversations,
              service::AttachmentService& attachments, const service::ChatService& chat)
      : conversations_(conversations), attachments_(attachments), chat_(chat) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> CreateConversation(Request& request) const;
  Result<Reply> ListConversations(Request& request) const;
  Result<Reply> GetConversation(Request& request) const;
  Result<Reply> UpdateConversation(Request& request) const;
  Result<Reply> DeleteConversation(Request& request) const;
  Result<Reply> GetMessages(Request& request) const;
  Result<Reply> DeleteMessage(Request& request) const;
  // Answers with events instead of one JSON reply; errors found before the stream opens still come
  // back as the Result.
  Result<Reply> StreamChat(Request& request) const;
  Result<Reply> ExecuteTools(Request& request) const;
  Result<Reply> UploadAttachment(Request& request) const;

  // Shared by the methods that read, stream to or attach to a conversation, so ownership is
  // decided in one place.
  Result<model::Conversation> OwnConversation(const Request& request, uint64_t id) const;

  // The three services are borrowed and must outlive the handler. Only the attachment service is
  // held without const.
  const service::ConversationService& conversations_;
  service::AttachmentService& attachments_;
  const service::ChatService& chat_;
};

}  // namespace loom::platform::handler
