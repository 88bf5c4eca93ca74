#include "corvane/handler/llm/llm_handler.h"

#include "base/log/log.h"
#include "corvane/llm/chunk_frame.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::handler {
namespace {

struct ExecuteRequest {
  std::optional<std::vector<llm::ToolCall>> tool_calls;
};
JSON_FIELDS(ExecuteRequest, tool_calls);

// These routes answer code 5000 also for a body that does not bind.
Error AsInternal(const Error& cause) { return AppError(kErrInternal, cause.text()); }

Error CallFailed(const Error& cause) { return AppErrorf(kErrInternal, "LLM 调用失败: {}", cause); }

void EndEvents(const Context& ctx, EventStream& events, const Result<void>& outcome) {
  if (events.ClientLeft()) {
    log::Info("client disconnected from SSE stream");
  } else if (ctx.Done()) {
    log::Info("context cancelled, stopping SSE stream");
  } else if (outcome) {
    events.Send("done", Json::Object());
  } else {
    events.SendError(outcome.error().text());
  }
}

}  // namespace

void LLMHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/llm", this);
  routes.Post("/stream", &LLMHandler::StreamChat);
  routes.Post("/chat", &LLMHandler::Chat);
  routes.Get("/stats", &LLMHandler::Stats);
  routes.Get("/tools", &LLMHandler::ListTools);
  routes.Post("/tools/execute", &LLMHandler::ExecuteToolCalls);
}

Result<Reply> LLMHandler::StreamChat(Request& request) {
  const Context& ctx = request.context();
  auto chat = TRY(ReadChatRequest(request));
  if (request.Query("use_registered_tools") == "true") chat.tools = tools_.List();
  const int64_t prompt_tokens = llm::EstimateTokens(chat.messages);

  auto stream = gateway_.router().StreamChat(ctx, std::move(chat));
  if (!stream) {
    log::Error("router stream chat failed", {{"error", stream.error()}});
    return CallFailed(stream.error());
  }
  EventStream events(request);
  const llm::Answer answer = llm::CollectStream(
      *std::move(stream), [&](const llm::Chunk& chunk) { events.Send("", llm::ToFrame(chunk)); });
  gateway_.Record(
      ctx, {"http_llm_stream"},
      {.usage = answer.usage, .output = answer.content, .prompt_tokens = prompt_tokens});
  EndEvents(ctx, events, answer.outcome);
  return events.Finish();
}

Result<Reply> LLMHandler::Chat(Request& request) {
  auto chat = TRY(ReadChatRequest(request));
  auto answer = TRY_OR(gateway_.Call(request.context(), {"http_llm_chat"}, std::move(chat)),
                       CallFailed(error));
  TRY_OR(answer.outcome, AsInternal(error));
  return Ok(std::move(answer));
}

Result<Reply> LLMHandler::Stats(Request& /*request*/) {
  return Ok(gateway_.router().GetProviderStats());
}

Result<Reply> LLMHandler::ListTools(Request& /*request*/) {
  Json list = Json::Array();
  for (const llm::Tool& tool : tools_.List()) {
    list.Push({{"name", tool.function.name}, {"description", tool.function.description}});
  }
  return Ok(list);
}

Result<Reply> LLMHandler::ExecuteToolCalls(Request& request) {
  const auto body = TRY_OR(request.Bind<ExecuteRequest>(Required(&ExecuteRequest::tool_calls)),
                           AsInternal(error));
  const llm::RunScope scope{.project_id = TRY(ToolScopeFromRequest(request))};
  return Ok(tools_.ExecuteToolCalls(request.context().With(scope), *body.tool_calls));
}

Result<llm::ChatRequest> LLMHandler::ReadChatRequest(Request& request) const {
  if (!gateway_.IsConfigured()) return AppError(kErrInternal, "LLM 路由网关未配置任何 Provider");
  auto chat = TRY_OR(request.Bind<llm::ChatRequest>(), AsInternal(error));
  request.ReleaseBody();  // Many messages are sent on beside as little else as can be.
  if (chat.messages.empty()) return AppError(kErrValidation, "messages 不能为空");
  return chat;
}

}  // namespace loom::corvane::handler
