/*
 * Serves a user's conversations: it creates, lists, changes and deletes them, streams the turns of
 * a chat, runs tools and takes uploads. Methods check ids, text lengths and access first, then
 * call the conversation, chat or attachment service and map its errors to what the user may see.
 * StreamChat differs in that its answer is a stream of events, so whatever can refuse the request
 * has to run before the stream is opened.
 */
#include "platform/handler/chat/chat_handler.h"

#include "base/core/number.h"
#include "base/db/stored_form.h"
#include "base/http/stream.h"
#include "base/log/log.h"

namespace loom::platform::handler {
namespace {

constexpr int64_t kMaxFileBytes = 50 << 20;
// One MiB above the bound of a file, which leaves room for the other parts of the form around a
// file of full size.
constexpr size_t kMaxUploadBodyBytes = 51 << 20;

struct CreateRequest {
  std::string title;
  std::string scope;
  std::optional<std::string> project_id;
};
JSON_FIELDS(CreateRequest, title, scope, project_id);

struct UpdateRequest {
  std::string title;
  std::string status;
};
JSON_FIELDS(UpdateRequest, title, status);

struct ToolsRequest {
  // Required refuses a body without the list, which is what lets ExecuteTools dereference it.
  std::optional<std::vector<llm::ToolCall>> tool_calls;
};
JSON_FIELDS(ToolsRequest, tool_calls);

// Lets the chat service write events without knowing the HTTP layer. It only borrows the stream,
// which must therefore be declared before it and outlive it.
class BrowserStream final : public service::SSEWriter {
 public:
  explicit BrowserStream(http::EventStream& events) : events_(events) {}

  // Reports no failure to the caller, unlike Relay; whether the browser is still there is asked of
  // the stream itself.
  void WriteEvent(std::string_view name, const Json& data) override { events_.Send(name, data); }
  Result<void> Relay(std::string_view bytes) override { return events_.Relay(bytes); }

 private:
  http::EventStream& events_;
};

service::ChatUser UserOf(const Request& request) {
  const auto caller = middleware::CallerOf(request.context());
  return {caller.user_id, caller.is_super_admin};
}

Result<uint64_t> ConversationID(const Request& request) {
  return TRY_OR(request.UintParam("id"), AppError(kErrValidation, "无效的对话 ID"));
}

// Also the answer for a conversation of somebody else, so that the two cases look alike.
Error NoSuchConversation() { return AppError(kErrNotFound, "对话不存在"); }
constexpr std::string_view kFileTooLarge = "文件大小超过 50MB 限制";
Error FileTooLarge() { return AppError(kErrValidation, std::string(kFileTooLarge)); }

// Sorts a service's error: not found becomes the usual 404, a validation error goes out unchanged
// because its text is meant for the user, and anything else becomes an internal error that begins
// with the given words.
Error Failure(std::string_view what, const Error& error) {
  if (error.Is(ErrorKind::kNotFound)) return NoSuchConversation();
  // What its user may keep is passed.
  if (const AppDetail* app = error.app(); app != nullptr && app->code == kErrValidation) {
    return error;
  }
  return AppErrorf(kErrInternal, "{}: {}", what, error);
}

Error UnreadableUpload(const Error& error) {
  // A body that breaks the bound gets the same text as a file that does, so the user sees one rule
  // whichever check trips.
  if (error.Is(http::kErrBodyTooLarge)) {
    return AppError(kErrValidation, std::string(kFileTooLarge), error);
  }
  return AppErrorf(kErrValidation, "文件上传失败: {}", error);
}

}  // namespace

void ChatHandler::BindRoutes(const RouteGroups& groups) const {
  const auto routes = groups.api.Group("/chat/conversations", this);
  routes.Post("", &ChatHandler::CreateConversation);
  routes.Get("", &ChatHandler::ListConversations);
  routes.Get("/:id", &ChatHandler::GetConversation);
  routes.Put("/:id", &ChatHandler::UpdateConversation);
  routes.Delete("/:id", &ChatHandler::DeleteConversation);
  routes.Get("/:id/messages", &ChatHandler::GetMessages);
  routes.Delete("/:id/messages/:msgId", &ChatHandler::DeleteMessage);
  routes.Post("/:id/stream", &ChatHandler::StreamChat);
  routes.Post("/:id/tools/execute", &ChatHandler::ExecuteTools);
  // Stands outside "/conversations" because the conversation's id comes in the form, not in the
  // path.
  groups.api.Group("/chat", this).Post("/upload", &ChatHandler::UploadAttachment);
}

Result<Reply> ChatHandler::CreateConversation(Request& request) const {
  auto body = TRY(request.Bind<CreateRequest>());
  // Access to the named project is settled before anything is stored.
  TRY(chat_.GateProjectAccess(request.context(), body.project_id, UserOf(request)));
  // A text too long for its column is refused before it is copied on to the row.
  const auto& table = model::Conversation::Table();
  TRY(db::CheckTextLength(table, "title", body.title));
  TRY(db::CheckTextLength(table, "scope", body.scope));
  if (body.project_id) TRY(db::CheckTextLength(table, "project_id", *body.project_id));
  // User and company come from the request's context, never from the body, so a client cannot
  // create a conversation in another user's name.
  model::Conversation wanted{.title = std::move(body.title),
                             .scope = std::move(body.scope),
                             .company_id = middleware::NamedCompanyOf(request.context()),
                             .project_id = body.project_id,
                             .user_id = GetUserID(request)};
  return Ok(TRY_OR(conversations_.CreateConversation(request.context(), std::move(wanted)),
                   Failure("创建对话失败", error)));
}

Result<Reply> ChatHandler::ListConversations(Request& request) const {
  // The limit has to be above zero, since the page number below is divided by it.
  const int64_t limit = request.PositiveQuery("limit", service::ConversationService::kUsualLimit);
  const int64_t offset = std::clamp<int64_t>(request.IntQuery("offset", 0), 0, INT32_MAX);
  const auto found = TRY_OR(conversations_.ListConversations(request.context(), GetUserID(request),
                                                             request.Query("scope"), limit, offset),
                            Failure("查询对话失败", error));
  // The client sends an offset but the answer speaks of pages: offset 40 with limit 20 is page 3,
  // and so is 45, as the division rounds down.
  return Page(found.list, found.total, offset / limit + 1, limit);
}

Result<Reply> ChatHandler::GetConversation(Request& request) const {
  const auto id = TRY(ConversationID(request));
  return Ok(TRY(OwnConversation(request, id)));
}

Result<Reply> ChatHandler::UpdateConversation(Request& request) const {
  const auto id = TRY(ConversationID(request));
  const auto body = TRY(request.Bind<UpdateRequest>());
  TRY(db::CheckTextLength(model::Conversation::Table(), "title", body.title));
  TRY(db::CheckTextLength(model::Conversation::Table(), "status", body.status));
  return Ok(TRY_OR(conversations_.UpdateConversation(request.context(), id, GetUserID(request),
                                                     body.title, body.status),
                   Failure("更新失败", error)));
}

Result<Reply> ChatHandler::DeleteConversation(Request& request) const {
  const auto id = TRY(ConversationID(request));
  // The caller's id goes along with the conversation's, so that the service can hold the one
  // against the other.
  TRY_OR(conversations_.DeleteConversation(request.context(), id, GetUserID(request)),
         Failure("删除失败", error));
  return Ok({{"deleted", true}});
}

Result<Reply> ChatHandler::GetMessages(Request& request) const {
  const auto id = TRY(ConversationID(request));
  return Ok(TRY_OR(conversations_.GetMessages(request.context(), id, GetUserID(request),
                                              request.IntQuery("limit", 0)),
                   Failure("获取消息失败", error)));
}

Result<Reply> ChatHandler::DeleteMessage(Request& request) const {
  const auto id = TRY(ConversationID(request));
  const auto message =
      TRY_OR(request.UintParam("msgId"), AppError(kErrValidation, "无效的消息 ID"));
  TRY_OR(conversations_.DeleteMessage(request.context(), id, message, GetUserID(request)),
         AppError(kErrNotFound, "消息不存在或不属于该对话"));
  return Ok({{"deleted", true}});
}

Result<Reply> ChatHandler::StreamChat(Request& request) const {
  using Body = service::StreamChatRequest;
  const auto id = TRY(ConversationID(request));
  const auto body = TRY(request.Bind<Body>(Required(&Body::message)));
  const auto conversation = TRY(OwnConversation(request, id));
  // Asked again for each message, so access lost since the conversation began counts here.
  TRY(chat_.GateProjectAccess(request.context(), conversation.project_id, UserOf(request)));
  // The last point at which the request can still be refused with an ordinary error reply.
  TRY(chat_.AdmitMessage(request.context(), conversation, body));

  // From here on the answer is an event stream, and a failure can reach the browser only as an
  // event.
  http::EventStream events(request);
  BrowserStream out(events);
  const auto turn = chat_.StreamChat(request.context(), conversation, UserOf(request), body, out);
  // The order matters: once the browser has left, a failed turn is neither logged as a warning
  // here nor written to the closed stream.
  if (!events.ClientLeft() && !log::WarnIfFailed(turn, "chat turn failed", {{"conv_id", id}}))
    out.Fail("对话处理失败，请稍后重试");
  return events.Finish();
}

Result<Reply> ChatHandler::ExecuteTools(Request& request) const {
  const auto body = TRY(request.Bind<ToolsRequest>(Required(&ToolsRequest::tool_calls)));
  return Ok(TRY(chat_.ExecuteTools(request.context(), UserOf(request), *body.tool_calls)));
}

Result<Reply> ChatHandler::UploadAttachment(Request& request) const {
  const auto form = TRY_OR(request.ReadForm(kMaxUploadBodyBytes), UnreadableUpload(error));
  const auto file = TRY_OR(form.File("file"), UnreadableUpload(error));
  // A missing, an unreadable and a zero id all become 0 and are refused together.
  const uint64_t id = ParseUint(form.Value("conversation_id")).value_or(0);
  if (id == 0) return AppError(kErrValidation, "conversation_id 不能为空");
  // A file of exactly 52,428,800 bytes passes and one byte more does not. A body above 51 MiB
  // never gets this far, as reading the form has failed already.
  if (file.size() > kMaxFileBytes) return FileTooLarge();

  // Ownership is checked before the content is read into a string.
  const auto conversation = TRY(OwnConversation(request, id));
  const std::string content = TRY_OR(file.ReadAll(), AppError(kErrInternal, "读取文件失败", error));
  // An error that already carries an application code, such as a full storage, keeps its own text;
  // others are wrapped as internal.
  return Ok(TRY_OR(
      attachments_.UploadAttachment(request.context(), conversation, file.filename(), content),
      error.app() ? error : AppErrorf(kErrInternal, "上传失败: {}", error)));
}

// The gate for methods that need the conversation itself. It asks with the caller's id, and any
// failure reads as "no such conversation", so the answer does not tell which ids exist.
Result<model::Conversation> ChatHandler::OwnConversation(const Request& request,
                                                         uint64_t id) const {
  return TRY_OR(conversations_.GetConversation(request.context(), id, GetUserID(request)),
                NoSuchConversation());
}

}  // namespace loom::platform::handler
