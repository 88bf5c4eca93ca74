/*
 * Turns the lines of a streamed answer into chunks, handed out one per call. The reader pulls
 * lines until an event has queued a chunk or the answer has ended. Fragments of tool calls gather
 * in a map that lasts for the whole answer, and usage is held back for the closing chunk.
 */
#include "platform/llm/answer_reader.h"

#include "base/core/text.h"

namespace loom::platform::llm {

Result<std::optional<Chunk>> AnswerReader::operator()() {
  constexpr size_t kMaxLineBytes = 256 << 10;
  constexpr std::string_view kData = "data: ";
  while (ready_.empty() && !ended_) {
    const auto line = TRY(body_.ReadLine(kMaxLineBytes));
    // The end of the body counts like "[DONE]". Later calls then read no more and give nothing
    // once the queue is empty.
    ended_ = !line || *line == "data: [DONE]";
    if (ended_) {
      ready_.push_back({.model = model_, .finish_reason = "stop", .usage = usage_});
    } else if (line->starts_with(kData)) {
      ReadEvent(Json::ParseOrNull(TrimPrefix(*line, kData)));
    }
  }
  std::optional<Chunk> next;
  if (!ready_.empty()) {
    next = std::move(ready_.front());
    ready_.pop_front();
  }
  return next;
}

void AnswerReader::ReadEvent(const Json& event) {
  if (const Json& usage = event["usage"]; usage.IsObject())
    usage_ = Usage{usage["prompt_tokens"].Int(), usage["completion_tokens"].Int()};

  for (const Json& choice : event["choices"].items()) {
    const Json& delta = choice["delta"];
    Chunk chunk{.content = delta["content"].String(),
                .reasoning_content = delta["reasoning_content"].String(),
                .model = model_,
                .finish_reason = choice["finish_reason"].String()};
    for (const Json& fragment : delta["tool_calls"].items())
      chunk.tool_calls.push_back(Assemble(fragment));
    // An event without output or finish reason queues nothing, so the loop reads on.
    if (chunk.HasOutput() || !chunk.finish_reason.empty()) ready_.push_back(std::move(chunk));
  }
}

const ToolCall& AnswerReader::Assemble(const Json& fragment) {
  const int64_t index = fragment["index"].Int();
  ToolCall& call = calls_[index];
  call.index = index;
  // Arguments arrive in pieces: `{"a"` and then `:1}` at one index make `{"a":1}`. An id or name
  // is kept when a later fragment leaves it empty.
  call.id = FirstNonEmpty({fragment["id"].String(), call.id});
  call.function.name = FirstNonEmpty({fragment["function"]["name"].String(), call.function.name});
  call.function.arguments += fragment["function"]["arguments"].String();
  return call;
}

}  // namespace loom::platform::llm
