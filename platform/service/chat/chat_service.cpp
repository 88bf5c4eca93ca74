/*
 * Runs one turn of a chat. `StreamChat` loads the attachments, stores the question and then either
 * hands the turn to the project relay or answers it here, where the stored history becomes a
 * prompt, the tool loop streams the reply and the finished answer is saved. Access to a project is
 * decided beforehand by `GateProjectAccess`, which `StreamChat` does not repeat. Tools run under a
 * scope resolved for the user and carried in the context.
 */
#include "platform/service/chat/chat_service.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"
#include "platform/service/chat/tool_loop.h"

namespace loom::platform::service {
namespace {

using model::ChatMessage, model::Conversation;

// Stored tool calls stay out: their results are not stored, and a model refuses an unanswered call.
std::vector<llm::Message> BuildLLMMessages(const Conversation& conversation,
                                           const std::vector<ChatMessage>& history,
                                           const std::vector<AttachmentSummary>& files) {
  std::vector<llm::Message> prompt = {
      {llm::Role::kSystem,
       fmt::format(
           "你是一个企业级 AI 助手，协助用户进行跨项目管理、战略分析和资源整合。当前对话主题：{}。",
           conversation.title)}};
  // Only the text of earlier messages is used, so attachments of past turns are not sent again.
  // Messages with no text are left out.
  for (const ChatMessage& message : history) {
    if (!message.content.empty())
      prompt.push_back({message.role, message.content, message.tool_call_id});
  }
  // File texts belong to the question being asked, so they are appended only if the prompt ends
  // with a user message. With an empty history it ends with the system message and is returned as
  // it is.
  if (prompt.back().role != llm::Role::kUser) return prompt;
  for (const AttachmentSummary& file : files) {
    if (!file.content.empty())
      prompt.back().content +=
          fmt::format("\n\n--- 附件：{} ---\n{}\n--- 附件结束 ---", file.filename, file.content);
  }
  return prompt;
}

}  // namespace

Result<void> ChatService::GateProjectAccess(const Context& ctx,
                                            const std::optional<std::string>& project_id,
                                            const ChatUser& user) const {
  // A conversation without a project needs no access check.
  if (!project_id || IsBlank(*project_id)) return {};
  // An id longer than its column names no project, and is not copied to be parsed or logged.
  const bool fits =
      db::CheckTextLength(model::Conversation::Table(), "project_id", *project_id).has_value();
  // Zero stands for every id that can't be used: too long, not a number, or 0 itself. " 42 " is
  // trimmed and gives 42, while "abc" gives 0 and is refused below.
  const uint64_t project = fits ? ParseUint(Trim(*project_id)).value_or(0) : 0;
  if (project == 0) {
    log::Warn("项目级对话被拒绝：项目标识无法解析为项目 ID（N-46）",
              {{"project_id", Echoed(fits ? Trim(*project_id) : CutBytes(*project_id, 256))},
               {"user_id", user.id}});
    return AppError(kErrForbidden, "项目标识无法解析为项目 ID，拒绝该项目对话");
  }
  const auto allowed = access_.AuthorizeForward(ctx, project, user.id, user.is_super_admin);
  log::WarnIfFailed(allowed, "项目级对话越权访问被拒绝（N-46，与转发面同一授权闭包）",
                    {{"project_id", project}, {"user_id", user.id}});
  if (!allowed) return allowed.error();
  return {};
}

Result<void> ChatService::StreamChat(const Context& ctx, Conversation conversation,
                                     const ChatUser& user, const StreamChatRequest& request,
                                     SSEWriter& out) const {
  // Loaded before the question is stored, because the encoded summaries are part of its row. A
  // failure here therefore leaves no question behind.
  const auto files =
      TRY(attachments_.Summaries(ctx, conversation, request.attachment_ids), "load attachments");
  // This may set the title on the local copy of the conversation, so the system prompt of a first
  // turn already names the new title.
  const auto stored = conversations_.AddQuestion(ctx, conversation, request.message,
                                                 files.empty() ? "" : json::Encode(files));
  if (!stored) {
    // Only an application error has a text meant for the user; any other is returned without being
    // written to the stream.
    if (const auto refusal = stored.error().app()) out.Fail(refusal->message);
    return stored.error();
  }
  if (relay_ != nullptr && !conversation.project_id.value_or("").empty())
    return relay_->ForwardToCorvane(ctx, conversation, request.message, out);
  // The scope is added here since AnswerLocally passes its context straight to the tool loop.
  return AnswerLocally(WithToolScope(ctx, user), conversation, files, out);
}

Result<std::vector<llm::Message>> ChatService::ExecuteTools(
    const Context& ctx, const ChatUser& user, const std::vector<llm::ToolCall>& calls) const {
  // The whole list is checked before the first call runs, because the effects of a call already
  // made could not be taken back.
  for (const llm::ToolCall& call : calls) {
    // A long name is echoed cut, as no tool's name is long.
    if (!IsUserCallableTool(call.function.name))
      return AppErrorf(kErrForbidden, "工具 {} 不在可调用白名单内",
                       Quote(Echoed(call.function.name)));
  }
  return tools_.ExecuteToolCalls(WithToolScope(ctx, user), calls);
}

Result<void> ChatService::AnswerLocally(const Context& ctx, const Conversation& conversation,
                                        const std::vector<AttachmentSummary>& files,
                                        SSEWriter& out) const {
  // The question was stored before this, so it is normally the last message here, and
  // BuildLLMMessages adds the files to it.
  const auto history = TRY(conversations_.LatestMessages(ctx, conversation), "load history");
  // Taken after the history is loaded, so the duration covers the prompt, the model and its tools
  // but not that query.
  const Time start = db_.Now();
  ToolLoop loop(gateway_, tools_, BuildLLMMessages(conversation, history, files), out);
  // When the loop fails the method returns here, so no partial answer is stored and no "done"
  // event is sent.
  ChatMessage answer = TRY(loop.Run(ctx));
  answer.duration_ms = ToMillis(db_.Now() - start);

  // Saved before the event is written, as the event carries the id of the stored message. A failed
  // save is only logged, and the event still follows.
  const uint64_t message_id = conversations_.AddAnswer(ctx, conversation, answer);
  out.WriteEvent("done", {{"message_id", message_id},
                          {"model", answer.model_used},
                          {"tokens_input", answer.tokens_input},
                          {"tokens_output", answer.tokens_output},
                          {"duration_ms", answer.duration_ms},
                          {"tool_calls_count", loop.tool_calls_count()}});
  return {};
}

// Returns a derived context and leaves the caller's as it was. The scope is resolved anew on each
// use, so it isn't carried from one turn to the next.
Context ChatService::WithToolScope(const Context& ctx, const ChatUser& user) const {
  return ctx.With(ResolveToolScope(ctx, db_, user.id, user.is_super_admin));
}

}  // namespace loom::platform::service
