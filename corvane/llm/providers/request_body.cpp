#include "corvane/llm/providers/request_body.h"

#include <optional>

#include "base/core/text.h"

namespace loom::corvane::llm {
namespace {

// What the model is sent of a message; none for an assistant turn that says and asks nothing.
std::optional<Json> MessageItem(const Message& message, Dialect dialect) {
  const bool from_assistant = message.role == Role::kAssistant;
  if (from_assistant && message.content.empty() && message.tool_calls.empty()) return std::nullopt;
  Json item = message;
  if (from_assistant) item.Set("content", message.content);
  if (dialect == Dialect::kBasic) item.Erase("reasoning_content");
  return item;
}

// The list of messages, written into `out` a message at a time: a tree of them all would hold
// every text once more, beside the request that keeps them for another provider.
void WriteMessages(const std::vector<Message>& messages, Dialect dialect, std::string& out) {
  out += '[';
  bool first = true;
  for (const Message& message : messages) {
    std::optional<Json> item = MessageItem(message, dialect);
    if (!item) continue;
    if (!std::exchange(first, false)) out += ',';
    out += std::move(*item).Encode();
  }
  out += ']';
}

size_t MessagesSize(const std::vector<Message>& messages, Dialect dialect) {
  size_t size = 2;
  for (const Message& message : messages) {
    if (const std::optional<Json> item = MessageItem(message, dialect)) {
      size += item->EncodedSize() + 1;
    }
  }
  return size;
}

std::vector<Tool> BuildTools(std::vector<Tool> tools, Dialect dialect) {
  for (Tool& tool : tools) {
    tool.type = kFunctionType;
    if (dialect == Dialect::kBasic) tool.function.strict = false;
  }
  return tools;
}

// Every member of the body after its messages.
Json BuildOptions(const ChatRequest& request, const ProviderInfo& provider, Dialect dialect) {
  Json options{{"stream", true},
               {"stream_options", {{"include_usage", true}}},
               {"max_tokens", request.max_tokens > 0 ? request.max_tokens : provider.max_tokens}};
  if (request.thinking_enabled && dialect == Dialect::kExtended) {
    options.Set("thinking", {{"type", "enabled"}});
    options.Set("reasoning_effort", FirstNonEmpty({request.reasoning_effort, "high"}));
  } else {
    if (request.temperature) options.Set("temperature", *request.temperature);
    if (request.top_p) options.Set("top_p", *request.top_p);
  }
  if (!request.tools.empty()) {
    options.Set("tools", BuildTools(request.tools, dialect));
    options.Set("tool_choice", request.tool_choice.IsNull() ? Json("auto") : request.tool_choice);
  }
  if (request.response_format) options.Set("response_format", *request.response_format);
  return options;
}

}  // namespace

std::string EncodeRequestBody(const ChatRequest& request, const ProviderInfo& provider,
                              Dialect dialect) {
  // {"model":…} and {"stream":…,…} joined around the messages, into one text sized once.
  const std::string model =
      Json{{"model", FirstNonEmpty({request.model, provider.model})}}.Encode();
  const std::string options = BuildOptions(request, provider, dialect).Encode();
  constexpr std::string_view kMessagesKey = R"(,"messages":)";
  std::string body;
  body.reserve(model.size() + kMessagesKey.size() + MessagesSize(request.messages, dialect) +
               options.size());
  body.append(model, 0, model.size() - 1);
  body += kMessagesKey;
  WriteMessages(request.messages, dialect, body);
  body += ',';
  body.append(options, 1);
  return body;
}

}  // namespace loom::corvane::llm
