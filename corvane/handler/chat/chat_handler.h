/*
 * Declares the handler behind the chat routes: BindRoutes is its public entry, and the private
 * methods answer the routes by way of the four services it refers to.
 */
#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/chat/chat_service.h"

namespace loom::corvane::handler {

// /api/v1/chat: conversations, their attachments and their streamed turns.
class ChatHandler {
 public:
  // Keeps references and owns nothing, so all four services must outlive the handler.
  ChatHandler(const chat::Conversations& conversations, chat::Attachments& attachments,
              const chat::ChatService& chat, const llm::ToolRegistry& tools)
      : conversations_(conversations), attachments_(attachments), chat_(chat), tools_(tools) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateConversation(Request& request);
  Result<Reply> ListConversations(Request& request);
  Result<Reply> GetConversation(Request& request);
  Result<Reply> UpdateConversation(Request& request);
  Result<Reply> DeleteConversation(Request& request);
  Result<Reply> GetMessages(Request& request);
  Result<Reply> StreamChat(Request& request);
  Result<Reply> ExecuteTools(Request& request);
  Result<Reply> UploadAttachment(Request& request);

  // Loads without checking access. Use FindAuthorized unless the caller settles access itself, as
  // ExecuteTools does.
  Result<model::Conversation> Find(const Request& request, uint64_t id) const;
  Result<model::Conversation> FindAuthorized(const Request& request, uint64_t id) const;

  const chat::Conversations& conversations_;
  // The one service held by non-const reference.
  chat::Attachments& attachments_;
  const chat::ChatService& chat_;
  const llm::ToolRegistry& tools_;
};

}  // namespace loom::corvane::handler
