/*
 * Stores conversations and their messages, tied to the user who owns them. Titles and questions
 * are weighed against the user's storage in the same transaction that writes them, while finished
 * answers are saved without that check. Methods that take a user id check ownership in the query
 * or through `GetConversation`; those that take a `Conversation` rely on the caller having loaded
 * it for that user. Messages are read in two steps, sizes and then rows, which bounds how much
 * text one page brings into memory.
 */
#include "platform/service/chat/conversation_service.h"

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"
#include "platform/llm/chat.h"

namespace loom::platform::service {
namespace {

using model::ChatMessage, model::Conversation, model::ConversationStatus;

constexpr int64_t kMaxConversations = 100;

// One row of the size query in Page: a message's id and the bytes of its text columns together.
struct MessageSize {
  uint64_t id = 0;
  int64_t bytes = 0;
};
JSON_FIELDS(MessageSize, id, bytes);
// Counted in characters, not bytes, so a title in Chinese may take several times as many bytes.
constexpr size_t kTitleChars = 40;

// The bound itself still fits; one byte more is refused.
Result<void> FitsMessage(int64_t bytes) {
  if (bytes <= int64_t{ChatMessage::kMaxTextBytes}) return {};
  return AppError(kErrValidation, "消息超过 1MB 限制");
}

// A limit out of range becomes the usual one instead of being clamped to the nearest bound: with
// most at 100, both 0 and 150 give kUsualLimit.
int64_t Bounded(int64_t limit, int64_t most) {
  return limit < 1 || limit > most ? ConversationService::kUsualLimit : limit;
}

}  // namespace

Result<Conversation> ConversationService::CreateConversation(const Context& ctx,
                                                             Conversation conversation) const {
  // Title and summary are the texts a new conversation brings, and their bytes are what is
  // weighed.
  const int64_t adding = std::ssize(conversation.title) + std::ssize(conversation.summary);
  TRY(storage_.Keep(ctx, conversation.user_id, adding, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.Create(ctx, conversation), "create conversation");
    return {};
  }));
  return conversation;
}

Result<db::Paged<Conversation>> ConversationService::ListConversations(const Context& ctx,
                                                                       uint64_t user_id,
                                                                       std::string_view scope,
                                                                       int64_t limit,
                                                                       int64_t offset) const {
  // Kept without order or limit, so that it serves both the page and the count of all matches.
  const auto listed =
      db_.From<Conversation>(ctx)
          .Where("user_id = ? AND status <> ?", user_id, ConversationStatus::kDeleted)
          .WhereIfSet("scope = ?", scope);
  // The id breaks ties between equal times; without it a conversation could appear on two pages or
  // on none.
  const auto page = listed.Order("updated_at DESC, id DESC")
                        .Limit(Bounded(limit, kMaxConversations))
                        .Offset(std::max<int64_t>(offset, 0));
  auto list = TRY(page.Find());
  // The total is secondary to the list: when the count fails it is given as 0 and the page is
  // still returned.
  return db::Paged<Conversation>{std::move(list), listed.Count().value_or(0)};
}

Result<Conversation> ConversationService::GetConversation(const Context& ctx, uint64_t id,
                                                          uint64_t user_id) const {
  // An id that exists but belongs to another user matches no row, so it gives the same error as an
  // unknown id.
  return TRY(Owned(ctx, id, user_id).FirstOr(db::RecordNotFound()), "conversation not found");
}

Result<Conversation> ConversationService::UpdateConversation(const Context& ctx, uint64_t id,
                                                             uint64_t user_id,
                                                             std::string_view title,
                                                             std::string_view status) const {
  // A change of status alone adds no text, so it skips the storage check. With both values empty
  // nothing is written and the stored row is simply returned.
  if (title.empty()) {
    TRY(Retitle(db_, ctx, id, user_id, title, status));
    return GetConversation(ctx, id, user_id);
  }
  // Weighs only the growth: replacing a title of 12 bytes by one of 30 adds 18, and the reverse
  // adds -18. The old title is read through tx, so it is the one this transaction replaces.
  const auto longer = [&](const db::Database& tx) -> Result<int64_t> {
    const auto kept = TRY(tx.From<Conversation>(ctx)
                              .Where("id = ? AND user_id = ?", id, user_id)
                              .Select("id, title")
                              .First(),
                          "find conversation");
    return std::ssize(title) - std::ssize(kept.title);
  };
  TRY(storage_.Keep(ctx, user_id, longer, [&](const db::Database& tx) {
    return Retitle(tx, ctx, id, user_id, title, status);
  }));
  return GetConversation(ctx, id, user_id);
}

// Takes the database as a parameter, so that it can run inside the transaction of a storage check
// or directly on db_. An empty title or status means leave as it is, so neither can be cleared
// through here.
Result<void> ConversationService::Retitle(const db::Database& db, const Context& ctx, uint64_t id,
                                          uint64_t user_id, std::string_view title,
                                          std::string_view status) const {
  db::Assignments changes;
  if (!title.empty()) changes.push_back({"title", title});
  if (!status.empty()) changes.push_back({"status", status});
  if (changes.empty()) return {};
  TRY(db.From<Conversation>(ctx).Where("id = ? AND user_id = ?", id, user_id).Update(changes),
      "update conversation");
  return {};
}

// Only marks the row as deleted; the conversation and its messages stay stored, and
// ListConversations leaves it out.
Result<void> ConversationService::DeleteConversation(const Context& ctx, uint64_t id,
                                                     uint64_t user_id) const {
  const int64_t rows =
      TRY(Owned(ctx, id, user_id).Update({{"status", ConversationStatus::kDeleted}}),
          "delete conversation");
  if (rows == 0) return db::RecordNotFound().Wrap("conversation not found");
  return {};
}

Result<std::vector<ChatMessage>> ConversationService::GetMessages(const Context& ctx, uint64_t id,
                                                                  uint64_t user_id,
                                                                  int64_t limit) const {
  // Page looks only at the conversation's id, so ownership has to be settled first.
  TRY(GetConversation(ctx, id, user_id));
  // kUsualLimit is both the default and the most a caller can ask for here.
  return Page(ctx, id, /*newest_first=*/false, Bounded(limit, kUsualLimit));
}

Result<std::vector<ChatMessage>> ConversationService::LatestMessages(
    const Context& ctx, const Conversation& conversation) const {
  // Reading from the newest end means that when the limit or the byte bound cuts the history, the
  // oldest messages are the ones lost. They are then turned round, as a prompt reads from old to
  // new.
  auto messages = TRY(Page(ctx, conversation.id, /*newest_first=*/true, kUsualLimit));
  std::ranges::reverse(messages);
  return messages;
}

Result<std::vector<ChatMessage>> ConversationService::Page(const Context& ctx, uint64_t id,
                                                           bool newest_first, int64_t limit) const {
  // Put into the SQL as text, since a placeholder can't stand for an ORDER BY list; it is one of
  // these two literals and never comes from the caller.
  const std::string_view order = newest_first ? "created_at DESC, id DESC" : "created_at, id";
  // Only the sizes first, which PostgreSQL knows without reading the texts.
  const auto sizes = TRY(db_.Scan<MessageSize>(ctx,
                                               fmt::format(R"(
      SELECT id, (COALESCE(octet_length(content), 0) + COALESCE(octet_length(reasoning_content), 0)
                  + COALESCE(octet_length(tool_calls::text), 0)
                  + COALESCE(octet_length(attachments::text), 0))::bigint AS bytes
        FROM chat_messages WHERE conversation_id = ? ORDER BY {} LIMIT ?)",
                                                           order),
                                               id, limit));
  std::vector<uint64_t> ids;
  int64_t bytes = 0;
  for (const MessageSize& message : sizes) {
    // Stops at the first message that doesn't fit instead of skipping it, so the page has no gaps.
    // If the bound were 10, sizes 6, 3, 2 would keep the first two, as 2 > 10 - 9. Comparing with
    // what is left avoids a sum that could overflow.
    if (message.bytes > kMaxPageBytes - bytes) break;
    bytes += message.bytes;
    ids.push_back(message.id);
  }
  if (ids.empty()) return std::vector<ChatMessage>();
  // The order is given again because IN does not keep the order of its list. A message deleted
  // between the two queries is just missing from the result.
  return MessagesOf(ctx, id).Where("id IN ?", ids).Order(order).Find();
}

Result<void> ConversationService::DeleteMessage(const Context& ctx, uint64_t id,
                                                uint64_t message_id, uint64_t user_id) const {
  TRY(GetConversation(ctx, id, user_id));
  // Searched within this conversation only, so the id of a message elsewhere deletes nothing and
  // is reported as not found.
  if (TRY(MessagesOf(ctx, id).Where("id = ?", message_id).Delete(), "delete message") == 0)
    return Errorf("message not found");
  return {};
}

Result<void> ConversationService::AdmitQuestion(const Context& ctx,
                                                const Conversation& conversation,
                                                std::string_view text) const {
  TRY(FitsMessage(std::ssize(text)));
  // Checks without reserving anything, so another write can use up the room meanwhile; AddQuestion
  // weighs the message again when it stores it.
  return storage_.CheckRoom(ctx, conversation.user_id, std::ssize(text));
}

Result<void> ConversationService::AddQuestion(const Context& ctx, Conversation& conversation,
                                              std::string_view text,
                                              std::string attachments) const {
  // The encoded attachments count as part of the message here, so a text that AdmitQuestion let
  // through can still be refused once they are added.
  const int64_t size = std::ssize(text) + std::ssize(attachments);
  if (size > int64_t{ChatMessage::kMaxTextBytes})
    return AppError(kErrValidation, "消息超过 1MB 限制");
  ChatMessage question{.conversation_id = conversation.id,
                       .role = llm::Role::kUser,
                       .content = std::string(text),
                       .attachments = std::move(attachments)};
  TRY(storage_.Keep(ctx, conversation.user_id, size, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.Create(ctx, question), "save user message");
    return {};
  }));
  // The question just stored is counted, so 1 means it is the only message and gives the
  // conversation its title. A failed count gives 0 and leaves the title alone.
  if (MessagesOf(ctx, conversation.id).Count().value_or(0) != 1) return {};

  // Cut from the question just weighed, so it is not weighed again.
  conversation.title = CutChars(text, kTitleChars, "...");
  // The question is already stored, so a failure to save the title is logged and the turn goes on.
  // The caller's conversation keeps the new title either way.
  log::WarnIfFailed(
      Retitle(db_, ctx, conversation.id, conversation.user_id, conversation.title, ""),
      "set conversation title failed", {{"conv_id", conversation.id}});
  return {};
}

uint64_t ConversationService::AddAnswer(const Context& ctx, const Conversation& conversation,
                                        ChatMessage answer) const {
  // Conversation and role are set here, whatever the caller left in the answer.
  answer.conversation_id = conversation.id;
  answer.role = llm::Role::kAssistant;
  // Detached, so that a complete answer is still stored when the request was cancelled, for
  // instance by a client that left.
  log::WarnIfFailed(db_.Create(ctx.Detached(), answer), "save assistant message failed",
                    {{"conv_id", conversation.id}});
  return answer.id;
}

// Puts the user into the condition itself, so reads and updates built on it can't reach another
// user's conversation.
db::Query<Conversation> ConversationService::Owned(const Context& ctx, uint64_t id,
                                                   uint64_t user_id) const {
  return db_.From<Conversation>(ctx).Where("id = ? AND user_id = ?", id, user_id);
}

// Doesn't check the owner; callers do that first or hold a conversation already loaded for its
// user.
db::Query<ChatMessage> ConversationService::MessagesOf(const Context& ctx, uint64_t id) const {
  return db_.From<ChatMessage>(ctx).Where("conversation_id = ?", id);
}

}  // namespace loom::platform::service
