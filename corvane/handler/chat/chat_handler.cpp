/*
 * Serves the chat routes: each handler reads and bounds the request, settles which conversation it
 * may act on, then hands the work to the conversation, attachment, chat or tool service. Routes
 * that name a conversation go through FindAuthorized before a service acts on it, except
 * ExecuteTools, which uses Find and settles the project itself. TRY and TRY_OR return at the first
 * failure, so the order of lines in a handler decides which error the caller sees.
 */
#include "corvane/handler/chat/chat_handler.h"

#include "base/core/number.h"
#include "base/db/stored_form.h"
#include "corvane/handler/chat/access.h"
#include "corvane/handler/text_limit.h"
#include "corvane/handler/upload_limit.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::handler {
namespace {

constexpr int64_t kDefaultLimit = 50;
// The extra 1 MiB leaves room for the multipart framing and the other form fields. A file at or
// just over the document limit thus gets through ReadForm, and CheckDocumentSize can answer with
// its own message.
constexpr size_t kMaxUploadBodyBytes = kMaxDocumentBytes + (1 << 20);

// `project_id` is only a claim; ProjectForNewConversation decides what is stored.
struct CreateRequest {
  std::string title;
  std::string scope;
  std::optional<uint64_t> company_id;
  std::string project_id;
};
JSON_FIELDS(CreateRequest, title, scope, company_id, project_id);

// Plain strings cannot tell a field left out from one sent empty, so both reach the service as "".
struct UpdateRequest {
  std::string title;
  std::string status;
};
JSON_FIELDS(UpdateRequest, title, status);

struct ToolsRequest {
  // Optional, so that Required can tell a missing list from an empty one, which is accepted.
  std::optional<std::vector<llm::ToolCall>> tool_calls;
};
JSON_FIELDS(ToolsRequest, tool_calls);

// These routes answer code 5000 for a body that does not bind.
template <typename T>
Result<T> BindBody(Request& request, const auto&... rules) {
  return TRY_OR(request.Bind<T>(rules...), AppError(kErrInternal, error.text()));
}

// Refuses a text longer than the column of a conversation that it goes to, before it is copied on
// its way to the row.
Result<void> CheckColumns(
    std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  // Stops at the first text that is too long, so the order of the pairs decides which column the
  // error names.
  for (const auto& [column, text] : texts) {
    TRY(db::CheckTextLength(model::Conversation::Table(), column, text));
  }
  return {};
}

Error InvalidID() { return AppError(kErrValidation, "无效的对话 ID"); }

Result<uint64_t> ConversationID(const Request& request) {
  return TRY_OR(request.UintParam("id"), InvalidID());
}

Error UploadFailed(const Error& cause) {
  return AppErrorf(kErrValidation, "文件上传失败: {}", cause);
}

}  // namespace

void ChatHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/chat", this);
  routes.Post("/conversations", &ChatHandler::CreateConversation);
  routes.Get("/conversations", &ChatHandler::ListConversations);
  routes.Get("/conversations/:id", &ChatHandler::GetConversation);
  routes.Put("/conversations/:id", &ChatHandler::UpdateConversation);
  routes.Delete("/conversations/:id", &ChatHandler::DeleteConversation);
  routes.Get("/conversations/:id/messages", &ChatHandler::GetMessages);
  routes.Post("/conversations/:id/stream", &ChatHandler::StreamChat);
  routes.Post("/conversations/:id/tools/execute", &ChatHandler::ExecuteTools);
  routes.Post("/upload", &ChatHandler::UploadAttachment);
}

// Makes no access check. Whatever the reason Get failed, the caller is told kErrNotFound.
Result<model::Conversation> ChatHandler::Find(const Request& request, uint64_t id) const {
  return TRY_OR(conversations_.Get(request.context(), id), AppError(kErrNotFound, "对话不存在"));
}

// A conversation that cannot be loaded is answered as not found before access is considered; one
// that is loaded but refused gives kErrForbidden.
Result<model::Conversation> ChatHandler::FindAuthorized(const Request& request, uint64_t id) const {
  auto conversation = TRY(Find(request, id));
  TRY(AuthorizeConversation(request, conversation));
  return conversation;
}

Result<Reply> ChatHandler::CreateConversation(Request& request) {
  const auto body = TRY(BindBody<CreateRequest>(request));
  // `project_id` is left out here because ProjectForNewConversation measures it itself, and a
  // claim that is too long is logged and dropped instead of failing the request.
  TRY(CheckColumns({{"title", body.title}, {"scope", body.scope}}));
  const model::Conversation draft{.title = body.title,
                                  .scope = body.scope,
                                  .company_id = body.company_id,
                                  .project_id = ProjectForNewConversation(request, body.project_id),
                                  .user_id = RequestConversationUserID(request)};
  return Ok(TRY_OR(conversations_.Create(request.context(), draft),
                   AppErrorf(kErrInternal, "创建对话失败: {}", error)));
}

Result<Reply> ChatHandler::ListConversations(Request& request) {
  // A limit above Paging::kMaxSize falls back to 50 below; it is not lowered to the maximum.
  const int64_t limit = request.PositiveQuery("limit", kDefaultLimit);
  const chat::ConversationFilter filter{.user_id = RequestConversationUserID(request),
                                        .scope = request.Query("scope"),
                                        .project_id = VerifiedProjectID(request),
                                        .limit = limit > Paging::kMaxSize ? kDefaultLimit : limit,
                                        .offset = request.PositiveQuery("offset", 0)};
  auto found = TRY_OR(conversations_.List(request.context(), filter),
                      AppErrorf(kErrInternal, "查询对话列表失败: {}", error));
  // The page number is derived from the offset by whole division: offset 100 with limit 50 is page
  // 3, and so is offset 120.
  return Page(std::move(found), Paging{filter.offset / filter.limit + 1, filter.limit});
}

Result<Reply> ChatHandler::GetConversation(Request& request) {
  return Ok(TRY(FindAuthorized(request, TRY(ConversationID(request)))));
}

Result<Reply> ChatHandler::UpdateConversation(Request& request) {
  const uint64_t id = TRY(ConversationID(request));
  const auto body = TRY(BindBody<UpdateRequest>(request));
  TRY(FindAuthorized(request, id));
  // Checked after FindAuthorized, so a caller without access is refused for that and not for the
  // length of a text.
  TRY(CheckColumns({{"title", body.title}, {"status", body.status}}));
  return Ok(TRY_OR(conversations_.Update(request.context(), id, body.title, body.status),
                   AppErrorf(kErrInternal, "更新对话失败: {}", error)));
}

Result<Reply> ChatHandler::DeleteConversation(Request& request) {
  const uint64_t id = TRY(ConversationID(request));
  TRY(FindAuthorized(request, id));
  TRY_OR(conversations_.Delete(request.context(), id),
         AppErrorf(kErrInternal, "删除对话失败: {}", error));
  return Ok({{"deleted", true}});
}

Result<Reply> ChatHandler::GetMessages(Request& request) {
  const uint64_t id = TRY(ConversationID(request));
  TRY(FindAuthorized(request, id));
  return Ok(TRY_OR(conversations_.GetMessages(request.context(), id, request.IntQuery("limit", 0)),
                   AppErrorf(kErrInternal, "获取消息历史失败: {}", error)));
}

Result<Reply> ChatHandler::StreamChat(Request& request) {
  using chat::StreamChatRequest;
  const uint64_t id = TRY(ConversationID(request));
  const auto body =
      TRY(BindBody<StreamChatRequest>(request, Required(&StreamChatRequest::message)));
  // All refusals up to the EventStream are ordinary replies with their own codes. A check moved
  // below it could only be reported inside the stream.
  TRY(CheckTextLength("message", body.message, kMaxMessageChars));
  TRY(CheckHistory("history", body.history));
  auto conversation = TRY(FindAuthorized(request, id));

  EventStream events(request);
  const auto turn = chat_.StreamChat(request.context(), std::move(conversation), body, events);
  // The stream is already open, so a failed turn is reported as an event, and Finish is called
  // either way.
  if (!turn) events.SendError(turn.error().text());
  return events.Finish();
}

// The tools act in the verified project; the conversation serves only to detect a conflict.
Result<Reply> ChatHandler::ExecuteTools(Request& request) {
  const uint64_t id = TRY(ConversationID(request));
  // UintParam may parse a 0, which is refused here before the body is bound.
  if (id == 0) return InvalidID();
  const auto body = TRY(BindBody<ToolsRequest>(request, Required(&ToolsRequest::tool_calls)));
  const std::string verified = TRY(ToolScopeFromRequest(request));
  // Find and not FindAuthorized: a conflict is detected below, from the verified project and the
  // conversation together, and carries its own message.
  const auto conversation = TRY(Find(request, id));

  const Context ctx = llm::WithAttributionIfEmpty(
      request.context(), {.project_id = verified, .source = "http_bound_project"});
  // An empty result means conflict. With 7 verified and a conversation bound to 8 the request is
  // refused, even when its list of calls is empty.
  const std::string project = chat::ToolScopeProjectID(ctx, conversation);
  if (project.empty()) {
    return AppError(
        kErrForbidden,
        "会话归属项目与本请求验签项目不一致，已按 fail-close 拒绝执行工具（ISSUE-W4-64）");
  }
  // Required has made sure that `tool_calls` holds a value, so it can be dereferenced. RunScope
  // carries the settled project to the tools, which read it from the context.
  return Ok(tools_.ExecuteToolCalls(ctx.With(llm::RunScope{project}), *body.tool_calls));
}

Result<Reply> ChatHandler::UploadAttachment(Request& request) {
  const auto form = TRY_OR(request.ReadForm(kMaxUploadBodyBytes), UploadFailed(error));
  const auto file = TRY_OR(form.File("file"), UploadFailed(error));
  // Text that is not a number becomes 0 and is refused together with a literal 0.
  const uint64_t id = ParseUint(form.Value("conversation_id")).value_or(0);
  if (id == 0) return AppError(kErrValidation, "conversation_id 不能为空");
  TRY(FindAuthorized(request, id));
  // Both access and size are settled before ReadAll, so a refused file is never gathered into
  // `content`.
  TRY(CheckDocumentSize(file));

  const auto content = TRY_OR(file.ReadAll(), AppErrorf(kErrInternal, "读取文件失败: {}", error));
  return Ok(TRY_OR(attachments_.Upload(request.context(), id, file.filename(), content),
                   AppErrorf(kErrInternal, "上传附件失败: {}", error)));
}

}  // namespace loom::corvane::handler
