#pragma once

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/model/conversation.h"

namespace loom::corvane::chat {

struct ConversationFilter {
  uint64_t user_id = 0;
  std::string scope;       // Empty for any.
  std::string project_id;  // Conversations without a project are always listed.
  int64_t limit = 0;
  int64_t offset = 0;
};

// Trimmed; empty for a conversation that is bound to no project.
std::string DeclaredProjectID(const model::Conversation& conversation);

// The conversations and their messages. Checks no access. What a message keeps counts against the
// bound of its conversation's project, as `rows` weighs it. Thread-safe.
class Conversations {
 public:
  Conversations(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}

  Result<model::Conversation> Create(const Context& ctx, model::Conversation conversation) const;
  // The most recently changed first, without the deleted ones.
  Result<db::Paged<model::Conversation>> List(const Context& ctx,
                                              const ConversationFilter& filter) const;
  // Finds a deleted one too.
  Result<model::Conversation> Get(const Context& ctx, uint64_t id) const;
  // An empty text leaves its column alone.
  Result<model::Conversation> Update(const Context& ctx, uint64_t id, std::string_view title,
                                     std::string_view status) const;
  // The row and its messages stay.
  Result<void> Delete(const Context& ctx, uint64_t id) const;

  // The earliest messages, and the newest. Both give at most 50, oldest first.
  Result<std::vector<model::ChatMessage>> GetMessages(const Context& ctx, uint64_t id,
                                                      int64_t limit) const;
  Result<std::vector<model::ChatMessage>> RecentMessages(const Context& ctx, uint64_t id) const;

  // Stores a finished message of `conversation` and gives its id.
  Result<uint64_t> AddMessage(const Context& ctx, const model::Conversation& conversation,
                              model::ChatMessage message) const;
  // Names the conversation after `message` if that is its only one. Failures are logged.
  void TitleAfterFirstMessage(const Context& ctx, model::Conversation& conversation,
                              std::string_view message) const;

 private:
  db::Query<model::ChatMessage> MessagesOf(const Context& ctx, uint64_t id) const;

  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::chat
