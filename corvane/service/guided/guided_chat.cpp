/*
 * Runs one turn of the guided conversation in two steps. Begin loads the stored history, gathers
 * excerpts and cases, builds the system prompt and opens the model's stream; the Turn it returns
 * carries all that Finish needs. Finish relays the chunks, then logs the interaction, extends the
 * stored history and records the usage, in that order, because the result of the logging decides
 * whether the history may grow. The user's message is moved along this path rather than copied, so
 * each step that borrows it has to put it back.
 */
#include "corvane/service/guided/guided_chat.h"

#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "corvane/llm/router.h"
#include "corvane/service/guided/resources.h"

namespace loom::corvane::guided {
namespace {

constexpr auto kGuidedChat = "guided_chat";

// Each section appears only when it has content, so a failed or disabled search leaves no empty
// heading. The summary stands for older messages that GuidedHistory has folded away and that are
// no longer in the message list.
std::string SystemPrompt(const Preparation& preparation, std::string_view summary) {
  std::string prompt(resources::kAdvisorPrompt);
  if (!preparation.excerpts.empty()) {
    prompt += "\n\n## 项目知识库参考\n以下是从项目知识库中检索到的相关信息，请在回答时参考：\n\n";
    prompt += knowledge::BuildContextFromResults(preparation.excerpts);
  }
  if (!preparation.cases.empty()) {
    prompt +=
        "\n\n## 历史优秀案例参考\n"
        "以下是历史任务中的优秀案例，请在处理类似请求时参考其质量和风格：\n\n";
    prompt += FormatCases(preparation.cases);
  }
  if (!summary.empty()) prompt += fmt::format("\n\n## 较早对话摘要\n{}", summary);
  return prompt;
}

// Keeps only the id and name of each call; the arguments do not reach the log. Without calls the
// result is an empty JSON array.
std::string DescribeCalls(const std::vector<llm::ToolCall>& calls) {
  Json list = Json::Array();
  for (const auto& call : calls) list.Push({{"id", call.id}, {"name", call.function.name}});
  return list.Encode();
}

// A crash ends the answer with the text so far, so that the turn is still logged, stored and
// billed.
llm::Answer Relay(Turn& turn, const llm::ChunkSink& on_chunk) {
  // Lives outside the guarded function, because the answer that CollectStream is building is lost
  // in a crash.
  std::string so_far;
  auto answer = GuardCrash([&]() -> Result<llm::Answer> {
    return llm::CollectStream(std::move(turn.stream), [&](const llm::Chunk& chunk) {
      // Appended before the chunk is passed on, so that a crash in `on_chunk` still leaves this
      // piece in the text.
      so_far += chunk.delta_content;
      on_chunk(chunk);
    });
  });
  if (answer) return std::move(*answer);
  log::Error("guided chat stream wrapper panic recovered",
             {{"session_id", turn.session.session_id}, {"panic", answer.error()}});
  // Usage and tool calls are left unset here, so the log row shows 0 tokens for such a turn.
  return {.content = std::move(so_far), .outcome = answer.error().Wrap("wrapper panic")};
}

}  // namespace

Result<Turn> GuidedChatService::Begin(const Context& ctx, GuidedChatRequest request) {
  if (request.session_id.empty()) request.session_id = crypto::NewUuid();
  const SessionKey session{request.project_id, request.session_id};
  // Empty both when no such session is stored and when reading it failed. The turn then runs on
  // the request's history, and Finish does not append to the stored one.
  const auto stored = history_.Load(ctx, session);
  // Must run before the user's message is moved into the call below, since both searches read it.
  Preparation preparation = Prepare(ctx, request);

  llm::ChatRequest call{.messages = stored ? stored->messages : request.history,
                        .task_type = llm::TaskType::kAgentTask,
                        .session_id = request.session_id,
                        .company_id = request.company_id,
                        .project_id = request.project_id};
  call.messages.insert(call.messages.begin(), llm::SystemMessage(SystemPrompt(
                                                  preparation, stored ? stored->summary : "")));
  // The message goes to the model where it lies, and comes back for the log, history and bill.
  const bool asks = !request.user_message.empty();
  if (asks) call.messages.push_back(llm::UserMessage(std::move(request.user_message)));
  if (request.use_web_search) call.tools = tools_.List();

  auto stream = TRY(llm_.router().StreamChatBorrowing(ctx, call), "llm stream chat");
  // The user's message was the last one pushed, so back() is that message. Nothing may be appended
  // to the list after it.
  return Turn{.session = session,
              .session_stored = stored.has_value(),
              .user_message = asks ? std::move(call.messages.back().content) : "",
              .preparation = std::move(preparation),
              .stream = std::move(stream)};
}

Preparation GuidedChatService::Prepare(const Context& ctx, const GuidedChatRequest& request) const {
  Preparation preparation;
  // Without a message there is nothing to search for, whatever the switches say.
  if (request.user_message.empty()) return preparation;
  const knowledge::KnowledgeScope scope{request.company_id, request.project_id};
  if (request.use_rag) {
    auto hits = search_.RAGSearch(ctx, request.user_message, scope, request.top_k);
    if (log::WarnIfFailed(hits, "RAG search failed, continuing without context")) {
      preparation.excerpts = std::move(*hits);
    }
  }
  if (request.use_few_shot)
    preparation.cases = cases_.FindSimilar(ctx, request.user_message, scope);
  return preparation;
}

TurnEnd GuidedChatService::Finish(const Context& ctx, Turn turn, const llm::ChunkSink& on_chunk) {
  const Time started = db_.Now();
  llm::Answer answer = Relay(turn, on_chunk);
  // A stream can end without an error although the client has gone. Such a turn is marked as
  // failed, while an error that the stream did report is kept.
  if (!answer.outcome && ctx.Done()) answer.outcome = Errorf("client disconnected during stream");
  const Duration took = db_.Now() - started;

  // Detached, so that the row is written even when the request has been cancelled.
  const auto interaction_id = RecordInteraction(ctx.Detached(), turn, answer, took);
  // An id of 0 passes this test as well: a turn that merely failed to be logged still extends the
  // history, and only a refusal keeps it out.
  if (interaction_id && turn.session_stored) {
    history_.Append(ctx, turn.session, turn.user_message, answer.content);
  }
  // The refusal is reported only if the answer itself went well; an earlier error takes
  // precedence.
  if (!interaction_id && answer.outcome) answer.outcome = interaction_id.error();
  llm_.Record(ctx, {kGuidedChat, turn.session.Payer()},
              {.usage = answer.usage, .prompt = turn.user_message, .output = answer.content});
  log::Info("guided chat stream completed", {{"session_id", turn.session.session_id},
                                             {"duration", took},
                                             {"has_error", !answer.outcome}});
  return {answer.outcome, interaction_id.value_or(0)};
}

// The row borrows the turn's message while it is written, so that a long one is not held twice.
Result<uint64_t> GuidedChatService::RecordInteraction(const Context& ctx, Turn& turn,
                                                      const llm::Answer& answer,
                                                      Duration took) const {
  const llm::Usage usage = answer.usage.value_or(llm::Usage());
  // For a failed turn the feedback note holds the error text until a rating is written. The
  // duration is in milliseconds: 2.5 s becomes 2500.
  model::InteractionLog row{
      .session_id = turn.session.session_id,
      .project_id = turn.session.project_id,
      .interaction_type = kGuidedChat,
      .prompt = std::move(turn.user_message),
      .output = answer.content,
      .tokens_input = usage.prompt_tokens,
      .tokens_output = usage.completion_tokens,
      .tool_calls = DescribeCalls(answer.tool_calls),
      .feedback_note = answer.outcome ? "" : "Error: " + answer.outcome.error().text(),
      .duration = took / 1ms};
  const uint64_t kept =
      row.prompt.size() + row.output.size() + row.tool_calls.size() + row.feedback_note.size();
  const auto logged = rows_.Keep(ctx, row.project_id, kept, [&] { return db_.Create(ctx, row); });
  // Has to come before every return, because Finish still uses the message for the history and the
  // bill.
  turn.user_message = std::move(row.prompt);
  if (!logged) {
    // Only a refusal goes back to the caller as an error. Other failures are logged and become 0,
    // so the user's answer does not fail because of the log.
    if (logged.error().refusal() != nullptr) return logged.error();
    log::Warn("failed to record interaction", {{"error", logged.error()}});
    return 0;
  }
  return row.id;
}

}  // namespace loom::corvane::guided
