/*
 * Sends a conversation's message to an engine and streams the reply to the browser while
 * collecting the text to store. ForwardToCorvane asks for the stream through Ask, which picks the
 * engine, gathers the history and finds or creates the engine's own conversation. FrameRelay then
 * passes the stream on line by line, and the collected answer is stored once the stream has been
 * read. Error details go to the log and the caller, while the browser gets a fixed text.
 */
#include "platform/service/chat/project_relay.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "platform/llm/chat.h"

namespace loom::platform::service {
namespace {

using model::Conversation;

// Reads `project_id` unchecked, so the conversation must name a project.
void LogFailure(const Conversation& conversation, std::string_view message,
                const log::Field& detail) {
  log::Error(message,
             {detail, {"project_id", *conversation.project_id}, {"conv_id", conversation.id}});
}

// Passes an engine's events on line by line, hiding its error texts and collecting its answer.
class FrameRelay {
 public:
  FrameRelay(const Conversation& conversation, SSEWriter& out)
      : conversation_(conversation), out_(out) {}

  // A line comes with its newline, so a blank one is "\n". After "event: error\n" the data lines
  // that follow count as error text until the blank line ends the event; without that reset, a
  // later unnamed event would be hidden as well.
  Result<void> Pass(std::string_view line) {
    if (line.starts_with(kDataField)) return PassData(line);
    if (line.starts_with(kEventField)) {
      event_ = Trim(line.substr(kEventField.size()));
    } else if (line == "\n") {
      event_.clear();
    } else {
      // Other lines, such as "id: 7\n" or a comment, are dropped without ending the relay.
      return {};
    }
    return out_.Relay(line);
  }

  const std::string& content() const { return content_; }

 private:
  static constexpr std::string_view kEventField = "event: ";
  static constexpr std::string_view kDataField = "data: ";

  Result<void> PassData(std::string_view line) {
    const std::string data = Trim(line.substr(kDataField.size()));
    // The "event: error" line has already gone out, so only the data is swapped, and the engine's
    // own blank line still closes the event. Returning here also keeps the error text out of the
    // stored answer.
    if (event_ == kErrorEvent) {
      LogFailure(conversation_, "上游 SSE error 帧原文仅入日志，对外回固定通用文案",
                 {"upstream_error_frame", data});
      return out_.Relay(fmt::format("{}{}\n", kDataField, Json{{"error", kEngineUnavailable}}));
    }
    // The browser sees all of it, but the stored answer is no longer than a message may be,
    // however long the engine goes on.
    if (content_.size() < model::ChatMessage::kMaxTextBytes) {
      content_ += Json::ParseOrNull(data)["content"].String();
      if (content_.size() > model::ChatMessage::kMaxTextBytes)
        content_ = CutBytes(content_, model::ChatMessage::kMaxTextBytes);
    }
    return out_.Relay(line);
  }

  // Both are borrowed, so they have to outlive the relay.
  const Conversation& conversation_;
  SSEWriter& out_;
  std::string event_;
  std::string content_;
};

}  // namespace

Result<void> ProjectRelay::ForwardToCorvane(const Context& ctx, const Conversation& conversation,
                                            std::string_view message, SSEWriter& out) const {
  auto answer = Ask(ctx, conversation, message);
  // Ask has logged the cause or returns it in the error, and no engine output has been relayed
  // yet, so a single error event makes up the whole reply.
  if (!answer) {
    out.Fail(kEngineUnavailable);
    return answer.error();
  }
  FrameRelay frames(conversation, out);
  TRY(ForEachLine(*answer, [&](std::string_view line) { return frames.Pass(line); }));
  // Also after an error frame: the answer is what the engine said before it.
  conversations_.AddAnswer(ctx, conversation, {.content = frames.content()});
  return {};
}

Result<http::ResponseStream> ProjectRelay::Ask(const Context& ctx, const Conversation& conversation,
                                               std::string_view message) const {
  const Engine engine = TRY(ResolveEngine(ctx, conversation));
  const auto history = History(ctx, conversation);
  // Engine, message and history are fixed before the first try, so a second one differs only in
  // the conversation id.
  const auto ask_in = [&](uint64_t id) {
    return client_.StreamChatForward(ctx, engine.target, id, message, history);
  };

  const auto known = KnownEngineConversation(ctx, conversation, engine);
  // TRY leaves Ask at once when no conversation can be created; NewEngineConversation has logged
  // that by then.
  auto answer = ask_in(known ? *known : TRY(NewEngineConversation(ctx, conversation, engine)));
  // The engine may no longer have the conversation that the mapping names. Only then is a new one
  // created and asked, once. An id created just now is not tried again, because `known` is empty,
  // and other errors go straight to the log below.
  if (known && !answer && answer.error().Is(ErrorKind::kNotFound))
    answer = ask_in(TRY(NewEngineConversation(ctx, conversation, engine)));
  if (!answer)
    LogFailure(conversation, "转发到项目服务器失败（错误原文仅入日志，不外显）",
               {"error", answer.error()});
  return answer;
}

Result<ProjectRelay::Engine> ProjectRelay::ResolveEngine(const Context& ctx,
                                                         const Conversation& conversation) const {
  const std::string& project = *conversation.project_id;
  const auto instance = credentials_.ResolveSecret(ctx, project);
  // An instance without an address counts as unresolved, like a failed lookup. Its registration
  // time goes along, so that mappings made before it are not used with this engine.
  if (log::WarnIfFailed(instance, "解析项目实例转发目标失败", {{"project_id", project}}) &&
      !instance->ip.empty())
    return Engine{EngineTarget::Of(*instance), instance->registered_at};

  // Falling back blindly could hand one project's conversation to an engine that serves another,
  // so the turn fails instead.
  if (!MayUseStaticEngine(ctx, project)) {
    log::Error(
        "项目级对话转发：未解析到该项目实例且平台存在已登记实例，拒绝静态 client 兜底（N-02 口径）",
        {{"project_id", project}, {"conv_id", conversation.id}});
    return Errorf("forward target not resolvable for project {} (static fallback denied)", project);
  }
  log::Warn(
      "项目级对话使用静态 client 兜底：仅在平台无已登记实例的单实例部署下生效，目标为 corvane_forward.base_url");
  return Engine{client_.static_engine()};
}

bool ProjectRelay::MayUseStaticEngine(const Context& ctx, std::string_view project_id) const {
  // A blank id names no project, so nobody has been authorised for it.
  const auto project = ParseUint(Trim(project_id));
  // A bound id of 0 sets no restriction. When it is 12, "12" and " 12 " go on to the query, while
  // "13" and "abc" are refused.
  if (!project || (bound_project_id_ != 0 && *project != bound_project_id_)) return false;
  // Not filtered by project: one live instance of any project is enough to rule out the static
  // engine.
  const auto registered = db_.From<model::Instance>(ctx)
                              .Where("status <> ?", model::InstanceStatus::kTerminated)
                              .Exists();
  log::ErrorIfFailed(registered, "查询已登记实例失败，按存在实例处理（fail-close，N-02 口径）");
  // An unreadable table counts as holding an instance, so a failed query gives false.
  return !registered.value_or(true);
}

std::optional<uint64_t> ProjectRelay::KnownEngineConversation(const Context& ctx,
                                                              const Conversation& conversation,
                                                              const Engine& engine) const {
  const auto id =
      mappings_.GetQxConvID(ctx, conversation.id, *conversation.project_id, engine.since);
  log::WarnIfFailed(id, "查询对话映射失败，尝试重新创建", {{"conv_id", conversation.id}});
  // A failed lookup looks the same as no mapping, so the turn goes on in a new engine
  // conversation.
  return id.value_or(std::nullopt);
}

Result<uint64_t> ProjectRelay::NewEngineConversation(const Context& ctx,
                                                     const Conversation& conversation,
                                                     const Engine& engine) const {
  const auto id = client_.CreateConversation(ctx, engine.target, conversation.title,
                                             model::ConversationScope::kProject);
  if (!id) {
    LogFailure(conversation, "创建项目服务器对话失败（错误原文仅入日志，不外显）",
               {"error", id.error()});
    return id;
  }
  // Failing to store the mapping does not fail the turn, as the id is already valid at the engine.
  // What is lost is the link that a later turn would need to continue there.
  log::WarnIfFailed(mappings_.PutMapping(ctx, {.platform_id = conversation.id,
                                               .project_id = *conversation.project_id,
                                               .qx_conv_id = *id}),
                    "持久化对话映射失败", {{"conv_id", conversation.id}, {"qx_conv_id", *id}});
  return id;
}

std::vector<ChatHistoryMsg> ProjectRelay::History(const Context& ctx,
                                                  const Conversation& conversation) const {
  std::vector<ChatHistoryMsg> history;
  const auto messages = conversations_.GetMessages(ctx, conversation.id, conversation.user_id);
  // History is optional: when it cannot be read, the question goes out without it.
  if (!messages) return history;
  for (const model::ChatMessage& message : *messages) {
    // Messages in other roles are left out of what the engine receives.
    if (IsOneOf(message.role, {llm::Role::kUser, llm::Role::kAssistant}))
      history.push_back({message.role, message.content});
  }
  return history;
}

}  // namespace loom::platform::service
