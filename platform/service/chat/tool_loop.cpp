/*
 * Runs one chat turn in which the model may call tools before it finishes its answer. Each round
 * streams a reply to the browser while adding it to `answer_`, then runs the requested tools and
 * appends their results to `request_`, which the next round sends again. The turn ends with a
 * reply that asks for no tools, or when the rounds run out.
 */
#include "platform/service/chat/tool_loop.h"

#include "base/core/utf8.h"

namespace loom::platform::service {
namespace {

constexpr int kMaxRounds = 6;
// Limits the browser's copy alone; the model receives the result in full.
constexpr size_t kMaxShownResultBytes = 5'000;

// A snapshot replaces the earlier one with its index and is not appended to it. Snapshots with
// indexes 0, 0 and 1 leave two calls, the first as its second snapshot had it.
void Merge(std::vector<llm::ToolCall>& calls, const llm::ToolCall& snapshot) {
  const auto known = std::ranges::find(calls, snapshot.index, &llm::ToolCall::index);
  (known == calls.end() ? calls.emplace_back() : *known) = snapshot;
}

}  // namespace

Result<model::ChatMessage> ToolLoop::Run(const Context& ctx) {
  for (int round = 0; round < kMaxRounds; ++round) {
    const llm::Message reply = TRY(AskModel(ctx, round));
    if (reply.tool_calls.empty()) break;
    RunTools(ctx, reply, round);
  }
  if (!calls_.empty()) answer_.tool_calls = json::Encode(calls_);
  return answer_;
}

Result<llm::Message> ToolLoop::AskModel(const Context& ctx, int round) {
  auto next_chunk =
      TRY_OR(gateway_.StreamChat(ctx, request_), Failure(ctx, error.Wrap("LLM 调用失败")));
  llm::Message reply{.role = llm::Role::kAssistant};
  while (const auto chunk = TRY_OR(next_chunk(), Failure(ctx, error))) {
    if (chunk->HasOutput()) Show(*chunk, round);
    // Also runs for chunks without output, since one may carry nothing but the token usage.
    Record(*chunk);
    reply.content += chunk->content;
    for (const llm::ToolCall& snapshot : chunk->tool_calls) Merge(reply.tool_calls, snapshot);
  }
  return reply;
}

void ToolLoop::Show(const llm::Chunk& chunk, int round) {
  Json frame;
  if (!chunk.content.empty()) frame.Set("content", chunk.content);
  if (!chunk.reasoning_content.empty()) frame.Set("reasoning_content", chunk.reasoning_content);
  if (!chunk.tool_calls.empty()) frame.Set("tool_calls", chunk.tool_calls);
  out_.WriteEvent("", frame.Set("round", round));
}

// Adds up over the whole turn: rounds that report 100 and 150 prompt tokens give 250. The model
// name is that of the latest chunk.
void ToolLoop::Record(const llm::Chunk& chunk) {
  answer_.content += chunk.content;
  answer_.reasoning_content += chunk.reasoning_content;
  answer_.model_used = chunk.model;
  if (!chunk.usage) return;
  answer_.tokens_input += chunk.usage->prompt_tokens;
  answer_.tokens_output += chunk.usage->completion_tokens;
}

void ToolLoop::RunTools(const Context& ctx, const llm::Message& asking, int round) {
  const auto results = tools_.ExecuteToolCalls(ctx, asking.tool_calls);
  // The request for tools has to stand before their results, because chat models expect each
  // result to follow the call that it answers.
  request_.messages.push_back(asking);
  for (size_t i = 0; i < results.size(); ++i) {
    // Results are matched to calls by position.
    const llm::ToolCall& call = asking.tool_calls[i];
    const std::string& arguments = call.function.arguments;
    out_.WriteEvent(
        "tool_execute",
        {{"tool_call_id", call.id},
         {"name", call.function.name},
         {"arguments", Json::Parse(arguments).value_or(Json(arguments))},
         {"result", CutBytes(results[i].content, kMaxShownResultBytes, "... [truncated]")},
         {"round", round}});
    calls_.push_back(call);
    request_.messages.push_back(results[i]);
  }
}

Error ToolLoop::Failure(const Context& ctx, const Error& error) {
  // With the browser gone there is nobody to show an error to, so no event is written and the
  // error is reworded for the caller.
  if (ctx.Done()) return error.Reword("client disconnected");
  out_.Fail(error.text());
  return error;
}

}  // namespace loom::platform::service
