#pragma once

#include "base/db/database.h"
#include "platform/model/conversation.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

// Users' conversations and their messages. Another user's conversation is ErrorKind::kNotFound,
// like a missing one; whoever hands in a conversation got it from here. Thread-safe.
class ConversationService {
 public:
  static constexpr int64_t kUsualLimit = 50;
  // What the messages of one answer, or of one prompt's history, may hold together.
  static constexpr int64_t kMaxPageBytes = 4 << 20;

  ConversationService(db::Database db, const UserStorage& storage)
      : db_(std::move(db)), storage_(storage) {}

  // Its title counts to what its user keeps: one that does not fit is refused with 1001.
  Result<model::Conversation> CreateConversation(const Context& ctx,
                                                 model::Conversation conversation) const;
  // Last changed first, without the deleted ones. An empty `scope` means all.
  Result<db::Paged<model::Conversation>> ListConversations(const Context& ctx, uint64_t user_id,
                                                           std::string_view scope, int64_t limit,
                                                           int64_t offset) const;
  Result<model::Conversation> GetConversation(const Context& ctx, uint64_t id,
                                              uint64_t user_id) const;
  // An empty title or status is left as it is. A title longer than the one that it replaces is
  // weighed as CreateConversation weighs it.
  Result<model::Conversation> UpdateConversation(const Context& ctx, uint64_t id, uint64_t user_id,
                                                 std::string_view title,
                                                 std::string_view status) const;
  // Only hides it from the list.
  Result<void> DeleteConversation(const Context& ctx, uint64_t id, uint64_t user_id) const;

  // The oldest messages, in order, as many of them as kMaxPageBytes holds.
  Result<std::vector<model::ChatMessage>> GetMessages(const Context& ctx, uint64_t id,
                                                      uint64_t user_id,
                                                      int64_t limit = kUsualLimit) const;
  // The newest messages, in order, as many of them as kMaxPageBytes holds.
  Result<std::vector<model::ChatMessage>> LatestMessages(
      const Context& ctx, const model::Conversation& conversation) const;
  Result<void> DeleteMessage(const Context& ctx, uint64_t id, uint64_t message_id,
                             uint64_t user_id) const;

  // The refusal that AddQuestion would give `text` now, for an answer before the turn's stream.
  Result<void> AdmitQuestion(const Context& ctx, const model::Conversation& conversation,
                             std::string_view text) const;
  // The first message also becomes the conversation's title. A question whose text and attachments
  // pass ChatMessage::kMaxTextBytes, or what its user may keep, is refused with 1001.
  Result<void> AddQuestion(const Context& ctx, model::Conversation& conversation,
                           std::string_view text, std::string attachments) const;
  // Gives the message's id, or 0 when it could not be stored. It outlasts `ctx`.
  uint64_t AddAnswer(const Context& ctx, const model::Conversation& conversation,
                     model::ChatMessage answer) const;

 private:
  db::Query<model::Conversation> Owned(const Context& ctx, uint64_t id, uint64_t user_id) const;
  db::Query<model::ChatMessage> MessagesOf(const Context& ctx, uint64_t id) const;
  Result<void> Retitle(const db::Database& db, const Context& ctx, uint64_t id, uint64_t user_id,
                       std::string_view title, std::string_view status) const;
  // Up to `limit` messages from the oldest or the newest on, while they fit in kMaxPageBytes;
  // in the order of the search.
  Result<std::vector<model::ChatMessage>> Page(const Context& ctx, uint64_t id, bool newest_first,
                                               int64_t limit) const;

  db::Database db_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
