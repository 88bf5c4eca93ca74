#include "platform/service/chat/conversation_service.h"

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "platform/llm/chat.h"

namespace loom::platform::service {
namespace {

using model::ChatMessage, model::Conversation, model::ConversationStatus;

constexpr int64_t kMaxConversations = 100;
constexpr size_t kTitleChars = 40;

int64_t Bounded(int64_t limit, int64_t most) {
  return limit < 1 || limit > most ? ConversationService::kUsualLimit : limit;
}

}  // namespace

Result<Conversation> ConversationService::CreateConversation(const Context& ctx,
                                                             Conversation conversation) const {
  TRY(db_.Create(ctx, conversation), "create conversation");
  return conversation;
}

Result<db::Paged<Conversation>> ConversationService::ListConversations(const Context& ctx,
                                                                       uint64_t user_id,
                                                                       std::string_view scope,
                                                                       int64_t limit,
                                                                       int64_t offset) const {
  const auto listed =
      db_.From<Conversation>(ctx)
          .Where("user_id = ? AND status <> ?", user_id, ConversationStatus::kDeleted)
          .WhereIfSet("scope = ?", scope);
  const auto page = listed.Order("updated_at DESC, id DESC")
                        .Limit(Bounded(limit, kMaxConversations))
                        .Offset(std::max<int64_t>(offset, 0));
  auto list = TRY(page.Find());
  return db::Paged<Conversation>{std::move(list), listed.Count().value_or(0)};
}

Result<Conversation> ConversationService::GetConversation(const Context& ctx, uint64_t id,
                                                          uint64_t user_id) const {
  return TRY(Owned(ctx, id, user_id).FirstOr(db::RecordNotFound()), "conversation not found");
}

Result<Conversation> ConversationService::UpdateConversation(const Context& ctx, uint64_t id,
                                                             uint64_t user_id,
                                                             std::string_view title,
                                                             std::string_view status) const {
  db::Assignments changes;
  if (!title.empty()) changes.push_back({"title", title});
  if (!status.empty()) changes.push_back({"status", status});
  if (!changes.empty()) TRY(Owned(ctx, id, user_id).Update(changes), "update conversation");
  return GetConversation(ctx, id, user_id);
}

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
  TRY(GetConversation(ctx, id, user_id));
  return MessagesOf(ctx, id).Order("created_at, id").Limit(Bounded(limit, kUsualLimit)).Find();
}

Result<std::vector<ChatMessage>> ConversationService::LatestMessages(
    const Context& ctx, const Conversation& conversation) const {
  auto messages = TRY(
      MessagesOf(ctx, conversation.id).Order("created_at DESC, id DESC").Limit(kUsualLimit).Find());
  std::ranges::reverse(messages);
  return messages;
}

Result<void> ConversationService::DeleteMessage(const Context& ctx, uint64_t id,
                                                uint64_t message_id, uint64_t user_id) const {
  TRY(GetConversation(ctx, id, user_id));
  if (TRY(MessagesOf(ctx, id).Where("id = ?", message_id).Delete(), "delete message") == 0)
    return Errorf("message not found");
  return {};
}

Result<void> ConversationService::AddQuestion(const Context& ctx, Conversation& conversation,
                                              std::string_view text,
                                              std::string attachments) const {
  ChatMessage question{.conversation_id = conversation.id,
                       .role = llm::Role::kUser,
                       .content = std::string(text),
                       .attachments = std::move(attachments)};
  TRY(db_.Create(ctx, question), "save user message");
  if (MessagesOf(ctx, conversation.id).Count().value_or(0) != 1) return {};

  conversation.title = CutChars(text, kTitleChars, "...");
  log::WarnIfFailed(
      UpdateConversation(ctx, conversation.id, conversation.user_id, conversation.title, ""),
      "set conversation title failed", {{"conv_id", conversation.id}});
  return {};
}

uint64_t ConversationService::AddAnswer(const Context& ctx, const Conversation& conversation,
                                        ChatMessage answer) const {
  answer.conversation_id = conversation.id;
  answer.role = llm::Role::kAssistant;
  log::WarnIfFailed(db_.Create(ctx.Detached(), answer), "save assistant message failed",
                    {{"conv_id", conversation.id}});
  return answer.id;
}

db::Query<Conversation> ConversationService::Owned(const Context& ctx, uint64_t id,
                                                   uint64_t user_id) const {
  return db_.From<Conversation>(ctx).Where("id = ? AND user_id = ?", id, user_id);
}

db::Query<ChatMessage> ConversationService::MessagesOf(const Context& ctx, uint64_t id) const {
  return db_.From<ChatMessage>(ctx).Where("conversation_id = ?", id);
}

}  // namespace loom::platform::service
