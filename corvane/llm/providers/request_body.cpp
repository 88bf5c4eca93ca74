#include "corvane/llm/providers/request_body.h"

#include "base/core/text.h"

namespace loom::corvane::llm {
namespace {

Json BuildMessages(const std::vector<Message>& messages, Dialect dialect) {
  Json list = Json::Array();
  for (const Message& message : messages) {
    const bool from_assistant = message.role == Role::kAssistant;
    if (from_assistant && message.content.empty() && message.tool_calls.empty()) continue;
    Json item = message;
    if (from_assistant) item.Set("content", message.content);
    if (dialect == Dialect::kBasic) item.Erase("reasoning_content");
    list.Push(std::move(item));
  }
  return list;
}

std::vector<Tool> BuildTools(std::vector<Tool> tools, Dialect dialect) {
  for (Tool& tool : tools) {
    tool.type = kFunctionType;
    if (dialect == Dialect::kBasic) tool.function.strict = false;
  }
  return tools;
}

}  // namespace

Json BuildRequestBody(const ChatRequest& request, const ProviderInfo& provider, Dialect dialect) {
  Json body{{"model", FirstNonEmpty({request.model, provider.model})},
            {"messages", BuildMessages(request.messages, dialect)},
            {"stream", true},
            {"stream_options", {{"include_usage", true}}},
            {"max_tokens", request.max_tokens > 0 ? request.max_tokens : provider.max_tokens}};
  if (request.thinking_enabled && dialect == Dialect::kExtended) {
    body.Set("thinking", {{"type", "enabled"}});
    body.Set("reasoning_effort", FirstNonEmpty({request.reasoning_effort, "high"}));
  } else {
    if (request.temperature) body.Set("temperature", *request.temperature);
    if (request.top_p) body.Set("top_p", *request.top_p);
  }
  if (!request.tools.empty()) {
    body.Set("tools", BuildTools(request.tools, dialect));
    body.Set("tool_choice", request.tool_choice.IsNull() ? Json("auto") : request.tool_choice);
  }
  if (request.response_format) body.Set("response_format", *request.response_format);
  return body;
}

}  // namespace loom::corvane::llm
