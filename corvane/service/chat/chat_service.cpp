/*
 * Runs one chat turn from the user's message to the stored answer, streaming to the client on the
 * way. StreamChat stores the message, builds the prompt and lets RunToolLoop alternate between
 * AskModel and RunTools until an answer calls no tool or the rounds run out; Conclude then stores
 * the reply and sends "done". What the rounds share lives in Turn, whose request grows with each
 * round of tools while its reply adds up the answers.
 */
#include "corvane/service/chat/chat_service.h"

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::chat {
namespace {

// Rounds 0 to 5. Reaching the bound is no error: the turn is concluded with what has been
// gathered.
constexpr int kMaxRounds = 6;
// Bounds only the copy shown to the client; the model gets the whole result.
constexpr size_t kMaxShownResultBytes = 5000;
constexpr size_t kMaxBilledPromptBytes = 64'000;

// AskModel fills the first fields by position, so their order matters.
struct Delta {
  std::string content;
  std::string reasoning_content;
  std::vector<llm::ToolCall> tool_calls;
  int round = 0;

  // The round does not count here, since it is set on every delta.
  bool empty() const { return content.empty() && reasoning_content.empty() && tool_calls.empty(); }
};
JSON_FIELDS(Delta, OMIT_EMPTY(content, reasoning_content, tool_calls), round);

// The text from which missing usage is estimated.
std::string BilledPrompt(const std::vector<llm::Message>& messages) {
  size_t size = 0;
  for (const auto& message : messages) {
    size += message.content.size() + message.reasoning_content.size();
  }
  // Up to 64,000 bytes the whole conversation is joined; at 64,001 only the last message stands
  // for it. A size above the bound also means that there is a last message.
  return size <= kMaxBilledPromptBytes ? llm::JoinContents(messages) : messages.back().content;
}

}  // namespace

// Holds references to the conversation and the event stream, so both must outlive it. The reply is
// initialized from the conversation, which must therefore stay declared before it.
struct ChatService::Turn {
  // Counts one round's answer into the turn's.
  void Add(const llm::Answer& answer) {
    reply.content += answer.content;
    reply.reasoning_content += answer.reasoning_content;
    if (!answer.model.empty()) reply.model_used = answer.model;
    // Usage is optional, and a round without it adds nothing. Rounds of 100 and 150 prompt tokens
    // make 250, as each round sends its prompt anew.
    if (answer.usage) {
      reply.tokens_input += answer.usage->prompt_tokens;
      reply.tokens_output += answer.usage->completion_tokens;
    }
    calls.insert(calls.end(), answer.tool_calls.begin(), answer.tool_calls.end());
  }

  // Tells the client of a failure of the model, and gives the failure that ends the turn.
  Error Abort(const Error& error, std::string_view prefix = "") const {
    // With the client gone there is nobody to tell, and the turn ends with this error in place of
    // the model's.
    if (events.ClientLeft()) return Errorf("client disconnected");
    events.SendError(fmt::format("{}{}", prefix, error));
    return error;
  }

  const model::Conversation& conversation;
  http::EventStream& events;
  Time started;
  llm::ChatRequest request;  // Of the next round.
  int round = 0;
  model::ChatMessage reply{.conversation_id = conversation.id, .role = llm::Role::kAssistant};
  std::vector<llm::ToolCall> calls;
};

// The conversation can only withdraw the verified project, not supply one: verified "7" with
// declared "7" or none gives "7", while "7" against "8" gives none, and so does a declared "8"
// alone.
std::string ToolScopeProjectID(const Context& ctx, const model::Conversation& conversation) {
  std::string verified = llm::NamedProject(llm::AttributionFrom(ctx).project_id);
  const std::string declared = DeclaredProjectID(conversation);
  if (verified.empty() || declared.empty() || declared == verified) return verified;
  log::Warn(
      "ISSUE-W4-64 会话工具执行无项目归属：会话归属项目与验签项目冲突，本轮工具调用按 fail-close "
      "取消作用域（工具侧逐次拒绝），既不按会话落也不按实例落（ISSUE-W4-64）",
      {{"verified_project_id", verified}, {"conversation_project_id", declared}});
  return "";
}

Result<void> ChatService::StreamChat(const Context& ctx, model::Conversation conversation,
                                     const StreamChatRequest& request,
                                     http::EventStream& events) const {
  const auto attachments = attachments_.Summarize(ctx, conversation.id, request.attachment_ids);
  // The order of these steps matters. The message is stored first, so that the title step can
  // count it and the history ends with it; the title comes before the prompt, which quotes it.
  TRY(conversations_.AddMessage(
          ctx, conversation,
          {.role = llm::Role::kUser,
           .content = request.message,
           .attachments = attachments.empty() ? "" : json::Encode(attachments)}),
      "save user message");
  conversations_.TitleAfterFirstMessage(ctx, conversation, request.message);
  const auto stored = TRY(conversations_.RecentMessages(ctx, conversation.id), "load history");

  const uint64_t company = conversation.company_id.value_or(0);
  Turn turn{
      .conversation = conversation,
      .events = events,
      .started = clock_.Now(),
      .request = {.messages = BuildLLMMessages(conversation, request.history, stored, attachments),
                  .tools = tools_.List(),
                  .task_type = llm::TaskType::kComplexReasoning,
                  .company_id = company == 0 ? "" : std::to_string(company),
                  .project_id = conversation.project_id.value_or("")}};
  // A failure leaves here, before Conclude, so the client gets no "done", while the user's message
  // stays stored.
  TRY(RunToolLoop(ctx, turn));
  Conclude(ctx.Detached(), turn);
  return {};
}

Result<void> ChatService::RunToolLoop(const Context& ctx, Turn& turn) const {
  // The round advances only after its tools have run, so the deltas and tool events of one round
  // carry the same number.
  for (; turn.round < kMaxRounds; ++turn.round) {
    const llm::Answer answer = TRY(AskModel(ctx, turn));
    turn.Add(answer);
    if (answer.tool_calls.empty()) break;
    RunTools(ctx, turn, answer);
  }
  return {};
}

Result<llm::Answer> ChatService::AskModel(const Context& ctx, Turn& turn) const {
  const llm::Bill bill{.purpose = "chat_round", .prompt = BilledPrompt(turn.request.messages)};
  const auto relay = [&turn](const llm::Chunk& chunk) {
    const Delta delta{chunk.delta_content, chunk.delta_reasoning_content, chunk.delta_tool_calls,
                      turn.round};
    // A chunk may bring neither text nor calls, and then the client is sent nothing.
    if (!delta.empty()) turn.events.Send("", delta);
  };
  auto answer =
      TRY_OR(llm_.Call(ctx, bill, turn.request, relay), turn.Abort(error, "LLM 调用失败: "));
  // The call can succeed and its answer still carry a failed outcome, by which time deltas may
  // have reached the client. TRY_OR names the failure `error` for its second argument.
  TRY_OR(answer.outcome, turn.Abort(error));
  return answer;
}

void ChatService::RunTools(const Context& ctx, Turn& turn, const llm::Answer& answer) const {
  const std::string project = ToolScopeProjectID(ctx, turn.conversation);
  // Without a project the tools run in the plain context, with no RunScope added.
  const auto results = tools_.ExecuteToolCalls(
      project.empty() ? ctx : ctx.With(llm::RunScope{project}), answer.tool_calls);

  auto& messages = turn.request.messages;
  // The calls must stand before their results in the next request, as model services match each
  // result to a call made earlier.
  messages.push_back(
      {.role = llm::Role::kAssistant, .content = answer.content, .tool_calls = answer.tool_calls});
  for (size_t i = 0; i < results.size(); ++i) {
    // Relies on the results coming in the order of the calls, at most one for each.
    const llm::ToolCall& call = answer.tool_calls[i];
    const std::string& arguments = call.function.arguments;
    // Arguments that parse are sent as JSON, others as the plain string the model wrote: {"id":4}
    // arrives as an object, a broken {"id": as text.
    turn.events.Send(
        "tool_execute",
        {{"tool_call_id", call.id},
         {"name", call.function.name},
         {"arguments", Json::Parse(arguments).value_or(Json(arguments))},
         {"result", CutBytes(results[i].content, kMaxShownResultBytes, "... [truncated]")},
         {"round", turn.round}});
    messages.push_back(results[i]);
  }
}

void ChatService::Conclude(const Context& ctx, Turn& turn) const {
  const auto elapsed_ms = [&] { return (clock_.Now() - turn.started) / 1ms; };
  model::ChatMessage& reply = turn.reply;
  if (!turn.calls.empty()) reply.tool_calls = json::Encode(turn.calls);
  reply.duration_ms = elapsed_ms();
  // A reply that could not be stored still ends in "done", with the message id 0.
  const uint64_t message_id = conversations_.AddMessage(ctx, turn.conversation, reply).value_or(0);
  // The duration is taken again here, so the one sent also covers storing the message, which the
  // stored one cannot.
  turn.events.Send("done", {{"message_id", message_id},
                            {"model", reply.model_used},
                            {"tokens_input", reply.tokens_input},
                            {"tokens_output", reply.tokens_output},
                            {"duration_ms", elapsed_ms()},
                            {"tool_calls_count", turn.calls.size()}});
}

}  // namespace loom::corvane::chat
