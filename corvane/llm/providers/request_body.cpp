#include "corvane/llm/providers/request_body.h"

#include <algorithm>
#include <array>
#include <optional>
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

// A text at least this long is written out from the request as the body is read, not copied in.
constexpr size_t kLongText = 64 << 10;

bool IsLong(std::string_view text) { return text.size() >= kLongText; }

// Texts of a `T`, by the names that they are sent by.
template <typename T, size_t N>
using Texts = std::array<std::pair<std::string_view, std::string T::*>, N>;

constexpr Texts<Message, 5> kMessageTexts = {{
    {"role", &Message::role},
    {"content", &Message::content},
    {"reasoning_content", &Message::reasoning_content},
    {"name", &Message::name},
    {"tool_call_id", &Message::tool_call_id},
}};
constexpr Texts<ToolCall, 2> kCallTexts = {{{"id", &ToolCall::id}, {"type", &ToolCall::type}}};
constexpr Texts<FunctionCall, 2> kFunctionTexts = {
    {{"name", &FunctionCall::name}, {"arguments", &FunctionCall::arguments}}};

template <typename T, size_t N>
bool HasLong(const T& value, const Texts<T, N>& texts) {
  return std::ranges::any_of(texts, [&](const auto& text) { return IsLong(value.*text.second); });
}

// Copies the short texts of `from` into `to`, and a stand-in for each long one.
template <typename T, size_t N>
void CopyShort(const T& from, T& to, const Texts<T, N>& texts) {
  for (const auto& [key, text] : texts) to.*text = IsLong(from.*text) ? "-" : from.*text;
}

// `message` with a stand-in for each long text, its calls' included, so that none is copied to be
// sent; none when it has no long text.
std::optional<Message> StandIn(const Message& message) {
  const auto long_call = [](const ToolCall& call) {
    return HasLong(call, kCallTexts) || HasLong(call.function, kFunctionTexts);
  };
  if (!HasLong(message, kMessageTexts) && std::ranges::none_of(message.tool_calls, long_call)) {
    return std::nullopt;
  }
  Message stand_in{.tool_calls = std::vector<ToolCall>(message.tool_calls.size())};
  CopyShort(message, stand_in, kMessageTexts);
  for (size_t n = 0; n < message.tool_calls.size(); ++n) {
    CopyShort(message.tool_calls[n], stand_in.tool_calls[n], kCallTexts);
    CopyShort(message.tool_calls[n].function, stand_in.tool_calls[n].function, kFunctionTexts);
  }
  return stand_in;
}

// Appends `object`, the encoding of a stand-in for `source`, a member at a time: a text of
// `texts` from `source` itself, any other member as `nested` writes it or else as it is.
template <typename T, size_t N, typename Nested>
void AppendObject(const Json& object, const T& source, const Texts<T, N>& texts, Nested nested,
                  json::SpooledText& out) {
  out.AppendEncoded("{");
  for (const Json::Member& member : object.members()) {
    if (&member != object.members().data()) out.AppendEncoded(",");
    out.AppendValue(member.key).AppendEncoded(":");
    const auto text = std::ranges::find(texts, std::string_view(member.key),
                                        &std::pair<std::string_view, std::string T::*>::first);
    if (text != texts.end()) {
      out.AppendString(source.*text->second);
    } else if (!nested(member)) {
      out.AppendValue(member.value);
    }
  }
  out.AppendEncoded("}");
}

bool NoneNested(const Json::Member& /*member*/) { return false; }

void AppendCall(const Json& item, const ToolCall& call, json::SpooledText& out) {
  AppendObject(
      item, call, kCallTexts,
      [&](const Json::Member& member) {
        if (member.key != "function") return false;
        AppendObject(member.value, call.function, kFunctionTexts, NoneNested, out);
        return true;
      },
      out);
}

// Appends what the model is sent of `message`.
void AppendMessage(const Message& message, Dialect dialect, json::SpooledText& out) {
  const std::optional<Message> stand_in = StandIn(message);
  if (!stand_in) {
    out.AppendValue(MessageItem(message, dialect));
    return;
  }
  const Json item = MessageItem(*stand_in, dialect);
  AppendObject(
      item, message, kMessageTexts,
      [&](const Json::Member& member) {
        if (member.key != "tool_calls") return false;
        out.AppendEncoded("[");
        for (size_t n = 0; n < message.tool_calls.size(); ++n) {
          if (n > 0) out.AppendEncoded(",");
          AppendCall(member.value[n], message.tool_calls[n], out);
        }
        out.AppendEncoded("]");
        return true;
      },
      out);
}

// About how much of the messages' text the body holds of its own, the long contents left out.
size_t HeldSize(const std::vector<Message>& messages, Dialect dialect) {
  size_t size = 2;
  for (const Message& message : messages) {
    if (!IsSent(message)) continue;
    const std::optional<Message> stand_in = StandIn(message);
    size += MessageItem(stand_in ? *stand_in : message, dialect).EncodedSize() + 1;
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

constexpr Texts<ToolFunction, 2> kToolTexts = {
    {{"name", &ToolFunction::name}, {"description", &ToolFunction::description}}};

// The tools as the model is sent them, with a stand-in for each long name or description.
std::vector<Tool> BuildTools(const std::vector<Tool>& tools, Dialect dialect) {
  std::vector<Tool> built;
  built.reserve(tools.size());
  for (const Tool& tool : tools) {
    Tool& copy = built.emplace_back(
        Tool{.function = {.parameters = tool.function.parameters, .strict = tool.function.strict}});
    CopyShort(tool.function, copy.function, kToolTexts);
    if (dialect == Dialect::kBasic) copy.function.strict = false;
  }
  return built;
}

// Appends `item`, what BuildTools made of `tool`, with its long texts from `tool` itself.
void AppendTool(const Json& item, const Tool& tool, json::SpooledText& out) {
  AppendObject(
      item, tool, Texts<Tool, 0>{},
      [&](const Json::Member& member) {
        if (member.key != "function") return false;
        AppendObject(member.value, tool.function, kToolTexts, NoneNested, out);
        return true;
      },
      out);
}

// Appends the members of `options` that follow the messages, and the end of the body.
void AppendOptions(const Json& options, const std::vector<Tool>& tools, json::SpooledText& out) {
  for (const Json::Member& member : options.members()) {
    out.AppendEncoded(",").AppendValue(member.key).AppendEncoded(":");
    if (member.key != "tools") {
      out.AppendValue(member.value);
      continue;
    }
    out.AppendEncoded("[");
    for (size_t n = 0; n < tools.size(); ++n) {
      if (n > 0) out.AppendEncoded(",");
      AppendTool(member.value[n], tools[n], out);
    }
    out.AppendEncoded("]");
  }
  out.AppendEncoded("}");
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
  // {"model":…,"messages":…} and {"stream":…,…} joined. The model is the caller's text, of any
  // length, and is borrowed as a long content is.
  const std::string_view model = request.model.empty() ? provider.model : request.model;
  const Json options = BuildOptions(request, provider, dialect);
  auto body = std::make_shared<json::SpooledText>();
  // Sized once, so that a body of many messages is not moved each time it outgrows itself.
  body->Reserve(HeldSize(request.messages, dialect) + options.EncodedSize() + 32 +
                (IsLong(model) ? 0 : model.size()));
  body->AppendEncoded(R"({"model":)").AppendString(model).AppendEncoded(R"(,"messages":)");
  AppendMessages(request.messages, dialect, *body);
  AppendOptions(options, request.tools, *body);
  return body;
}

}  // namespace loom::corvane::llm
