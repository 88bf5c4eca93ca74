#include "corvane/llm/providers/request_body.h"

#include <utility>

#include "base/core/text.h"

namespace loom::corvane::llm {
namespace {

// Whether the model is sent `message`: not an assistant turn that says and asks nothing.
bool IsSent(const Message& message) {
  return message.role != Role::kAssistant || !message.content.empty() ||
         !message.tool_calls.empty();
}

// What the model is sent of a message.
Json MessageItem(const Message& message, Dialect dialect) {
  Json item = message;
  if (message.role == Role::kAssistant) item.Set("content", message.content);
  if (dialect == Dialect::kBasic) item.Erase("reasoning_content");
  return item;
}

// A content at least this long is written out from the message as the body is read.
constexpr size_t kLongContent = 64 << 10;

// `message` with a stand-in for its content, so that a long one is not copied to be sent; every
// other member is the message's own.
Message WithoutContent(const Message& message) {
  return {.role = message.role,
          .content = "-",
          .reasoning_content = message.reasoning_content,
          .name = message.name,
          .tool_call_id = message.tool_call_id,
          .tool_calls = message.tool_calls};
}

// Appends what the model is sent of `message`.
void AppendMessage(const Message& message, Dialect dialect, json::SpooledText& out) {
  if (message.content.size() < kLongContent) {
    out.AppendValue(MessageItem(message, dialect));
    return;
  }
  const Json item = MessageItem(WithoutContent(message), dialect);
  out.AppendEncoded("{");
  for (const Json::Member& member : item.members()) {
    if (&member != item.members().data()) out.AppendEncoded(",");
    out.AppendValue(member.key).AppendEncoded(":");
    if (member.key == "content") {
      out.AppendString(message.content);
    } else {
      out.AppendValue(member.value);
    }
  }
  out.AppendEncoded("}");
}

// About how much of the messages' text the body holds of its own, the long contents left out.
size_t HeldSize(const std::vector<Message>& messages, Dialect dialect) {
  size_t size = 2;
  for (const Message& message : messages) {
    if (!IsSent(message)) continue;
    const Json item = message.content.size() < kLongContent
                          ? MessageItem(message, dialect)
                          : MessageItem(WithoutContent(message), dialect);
    size += item.EncodedSize() + 1;
  }
  return size;
}

// The list of messages, a message at a time: a tree of them all would hold every text once more,
// beside the request that keeps them for another provider.
void AppendMessages(const std::vector<Message>& messages, Dialect dialect, json::SpooledText& out) {
  out.AppendEncoded("[");
  bool first = true;
  for (const Message& message : messages) {
    if (!IsSent(message)) continue;
    if (!std::exchange(first, false)) out.AppendEncoded(",");
    AppendMessage(message, dialect, out);
  }
  out.AppendEncoded("]");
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

std::shared_ptr<json::SpooledText> SpoolRequestBody(const ChatRequest& request,
                                                    const ProviderInfo& provider, Dialect dialect) {
  // {"model":…} and {"stream":…,…} joined around the messages.
  const std::string model =
      Json{{"model", FirstNonEmpty({request.model, provider.model})}}.Encode();
  const std::string options = BuildOptions(request, provider, dialect).Encode();
  auto body = std::make_shared<json::SpooledText>();
  // Sized once, so that a body of many messages is not moved each time it outgrows itself.
  body->Reserve(model.size() + HeldSize(request.messages, dialect) + options.size() + 16);
  body->AppendEncoded(std::string_view(model).substr(0, model.size() - 1));
  body->AppendEncoded(R"(,"messages":)");
  AppendMessages(request.messages, dialect, *body);
  body->AppendEncoded(",").AppendEncoded(std::string_view(options).substr(1));
  return body;
}

}  // namespace loom::corvane::llm
