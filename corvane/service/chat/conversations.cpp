/*
 * Keeps conversations and their messages in the database and works out which project pays for
 * them. Every read of messages starts from MessagesOf, and every message is written by AddMessage,
 * which has RowRoom weigh it first. Deleting only sets a status, which List filters out. A chat
 * turn calls AddMessage, TitleAfterFirstMessage and RecentMessages in that order, as each builds
 * on the one before.
 */
#include "corvane/service/chat/conversations.h"

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::chat {
namespace {

using model::ChatMessage, model::Conversation, model::ConversationStatus;

// Serves both as the upper bound and as the default for a limit out of range.
constexpr int64_t kMaxMessages = 50;
constexpr size_t kTitleChars = 40;

}  // namespace

std::string DeclaredProjectID(const Conversation& conversation) {
  return llm::NamedProject(conversation.project_id.value_or(""));
}

Result<Conversation> Conversations::Create(const Context& ctx, Conversation conversation) const {
  if (conversation.project_id.value_or("").empty()) {
    // Only the charge is recorded; the project id stays empty, so the conversation still counts as
    // one outside any project.
    conversation.charged_project_id = rows_.ChargedTo(ctx);
  }
  TRY(db_.Create(ctx, conversation), "create conversation");
  return conversation;
}

Result<db::Paged<Conversation>> Conversations::List(const Context& ctx,
                                                    const ConversationFilter& filter) const {
  // A project id that is null, blank or "0" means no project. With an empty filter id, only such
  // conversations are listed.
  const auto visible =
      db_.From<Conversation>(ctx)
          .Where("user_id = ? AND status <> ?", filter.user_id, ConversationStatus::kDeleted)
          .WhereIfSet("scope = ?", filter.scope)
          .Where("TRIM(COALESCE(project_id, '')) IN ('', '0', ?)", filter.project_id);
  // Counted before the limit and offset are set, so the total spans all pages. If counting fails,
  // the page is still given, with the total 0.
  const auto total = visible.Count();
  log::WarnIfFailed(total, "项目会话列表：Count 查询失败，total 将为 0",
                    {{"project_id", filter.project_id}});
  // The id settles ties, so that conversations changed at the same moment keep one order from page
  // to page.
  auto page = TRY(
      visible.Order("updated_at DESC, id DESC").Limit(filter.limit).Offset(filter.offset).Find());
  return db::Paged<Conversation>{std::move(page), total.value_or(0)};
}

Result<Conversation> Conversations::Get(const Context& ctx, uint64_t id) const {
  return TRY(db_.From<Conversation>(ctx).WhereID(id).First(), "conversation not found");
}

Result<Conversation> Conversations::Update(const Context& ctx, uint64_t id, std::string_view title,
                                           std::string_view status) const {
  db::Assignments changes;
  if (!title.empty()) changes.push_back({"title", title});
  if (!status.empty()) changes.push_back({"status", status});
  if (!changes.empty()) {
    TRY(db_.From<Conversation>(ctx).WhereID(id).Update(changes), "update conversation");
  }
  // Reads the row back, so the caller gets what is stored. With nothing to change this is the only
  // query, and an unknown id fails here.
  return Get(ctx, id);
}

Result<void> Conversations::Delete(const Context& ctx, uint64_t id) const {
  TRY(db_.From<Conversation>(ctx).WhereID(id).Update({{"status", ConversationStatus::kDeleted}}));
  return {};
}

db::Query<ChatMessage> Conversations::MessagesOf(const Context& ctx, uint64_t id) const {
  return db_.From<ChatMessage>(ctx).Where("conversation_id = ?", id);
}

Result<std::vector<ChatMessage>> Conversations::GetMessages(const Context& ctx, uint64_t id,
                                                            int64_t limit) const {
  // Limits of 0, -1 and 51 all become 50, while 1 and 50 are kept.
  if (limit < 1 || limit > kMaxMessages) limit = kMaxMessages;
  return MessagesOf(ctx, id).Order("created_at, id").Limit(limit).Find();
}

Result<std::vector<ChatMessage>> Conversations::RecentMessages(const Context& ctx,
                                                               uint64_t id) const {
  // Sorted newest first so that the limit drops the oldest: of 60 messages, 11 to 60 remain.
  // Sorting upwards would keep 1 to 50 and lose the message just sent. The reversal then restores
  // the order of the talk.
  auto messages =
      TRY(MessagesOf(ctx, id).Order("created_at DESC, id DESC").Limit(kMaxMessages).Find());
  std::ranges::reverse(messages);
  return messages;
}

Result<uint64_t> Conversations::AddMessage(const Context& ctx, const Conversation& conversation,
                                           ChatMessage message) const {
  message.conversation_id = conversation.id;
  // The size in bytes of the texts the row will hold, which is what Keep weighs against the bound.
  const uint64_t sent = message.content.size() + message.reasoning_content.size() +
                        message.tool_calls.size() + message.attachments.size();
  // A message outside any project counts to the project whose request writes it.
  std::string project = conversation.project_id.value_or("");
  // One assignment sets both the project to weigh against and the charge recorded in the row.
  if (project.empty()) project = message.charged_project_id = rows_.ChargedTo(ctx);
  TRY(rows_.Keep(ctx, project, sent, [&] { return db_.Create(ctx, message); }));
  // The id is there because Create works on this very message, which the lambda captures by
  // reference.
  return message.id;
}

void Conversations::TitleAfterFirstMessage(const Context& ctx, Conversation& conversation,
                                           std::string_view message) const {
  const log::Fields about = {{"conversation_id", conversation.id}};
  const auto count = MessagesOf(ctx, conversation.id).Count();
  // The first message must already be stored: the count has to be exactly 1, so calling this
  // before AddMessage would leave the conversation without its title.
  if (!log::WarnIfFailed(count, "消息计数查询失败，msgCount 将为 0", about) || *count != 1) return;
  // Set on the caller's object too, so the prompt of this turn has the new title even if storing
  // it fails.
  conversation.title = CutChars(message, kTitleChars, "...");
  log::WarnIfFailed(Update(ctx, conversation.id, conversation.title, ""),
                    "conversation title not stored", about);
}

}  // namespace loom::corvane::chat
