/*
 * Reads a streamed chat answer line by line and hands it on as chunks. Next pulls lines until a
 * chunk is queued or the stream has ended; ReadLine sorts out the data lines, and Take turns a
 * decoded event into chunks while it remembers the finish reason, the usage and the tool calls so
 * far. The end signal, the end of the body and an error all go through End, which queues a last
 * chunk, so a reader sees the outcome before the stream runs dry.
 */
#include "corvane/llm/providers/answer_reader.h"

#include <deque>
#include <map>

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::llm {
namespace {

// 262,144 bytes; a longer line makes the read fail and ends the stream with an error.
constexpr size_t kMaxLine = 256 << 10;
constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kEndSignal = "[DONE]";

struct ToolCallDelta {
  int64_t index = 0;
  std::string id;
  FunctionCall function;
};
JSON_FIELDS(ToolCallDelta, index, id, function);

struct Delta {
  std::string content;
  std::string reasoning_content;
  std::vector<ToolCallDelta> tool_calls;
};
JSON_FIELDS(Delta, content, reasoning_content, tool_calls);

struct Choice {
  Delta delta;
  std::string finish_reason;
};
JSON_FIELDS(Choice, delta, finish_reason);

struct Event {
  std::vector<Choice> choices;
  // Kept as raw JSON, so that a null usage can be told from a reported one.
  Json usage;
};
JSON_FIELDS(Event, choices, usage);

Usage ReadUsage(const Json& reported, Dialect dialect) {
  Usage usage{.prompt_tokens = reported["prompt_tokens"].Int(),
              .completion_tokens = reported["completion_tokens"].Int(),
              .total_tokens = reported["total_tokens"].Int()};
  if (dialect == Dialect::kBasic) return usage;

  usage.reasoning_tokens = reported["completion_tokens_details"]["reasoning_tokens"].Int();
  int64_t hits = reported["prompt_cache_hit_tokens"].Int();
  // The count may come in either of two places: with no prompt_cache_hit_tokens and cached_tokens
  // at 30, `hits` becomes 30.
  if (hits == 0) hits = reported["prompt_tokens_details"]["cached_tokens"].Int();
  if (const int64_t misses = reported["prompt_cache_miss_tokens"].Int(); hits > 0 || misses > 0) {
    usage.cache_read_tokens = hits;
    usage.cache_miss_tokens = misses;
  }
  return usage;
}

class AnswerReader final : public ChunkStream::Source {
 public:
  AnswerReader(Context ctx, http::ResponseStream body, ProviderInfo provider, Dialect dialect)
      : ctx_(std::move(ctx)),
        body_(std::move(body)),
        provider_(std::move(provider)),
        dialect_(dialect) {}

  std::optional<Chunk> Next() override {
    // Some lines yield no chunk, so one call may read several. Chunks still queued after the end
    // are handed out before nullopt.
    while (ready_.empty() && !ended_) {
      if (const auto read = ReadLine(); !read) End({.error = read.error()});
    }
    if (ready_.empty()) return std::nullopt;
    Chunk chunk = std::move(ready_.front());
    ready_.pop_front();
    chunk.model = provider_.model;
    return chunk;
  }

 private:
  Result<void> ReadLine() {
    const auto read = body_.ReadLine(kMaxLine);
    // Tested before the read's own error, so that a cancelled context is reported as such and not
    // as a scan error.
    TRY(ctx_.Check());
    const auto line = TRY(read, "sse scan error");
    if (!line) return EndWithoutSignal();
    if (!line->starts_with(kDataPrefix)) return {};

    const auto payload = std::string_view(*line).substr(kDataPrefix.size());
    if (payload == kEndSignal) {
      End({.finish_reason = FinishReason(), .usage = usage_});
    } else if (const auto event = json::Decode<Event>(payload)) {
      Take(*event);
    } else if (dialect_ == Dialect::kExtended) {
      log::Warn(provider_.name + ": failed to parse SSE chunk",
                {{"error", event.error()}, {"data", payload}});
    }
    return {};
  }

  // A body that never said why it ended was cut off, or was no answer at all.
  Result<void> EndWithoutSignal() {
    if (finish_reason_.empty() && !usage_) return Errorf("sse scan error: unexpected EOF");
    End({.finish_reason = FinishReason()});
    // Queued after End on purpose: Next drains the queue even when `ended_` is set, so the usage
    // follows the finish reason as a chunk of its own.
    if (usage_) ready_.push_back({.usage = usage_});
    return {};
  }

  void Take(const Event& event) {
    // A null or missing usage leaves an earlier one in place; a later object replaces it.
    if (event.usage.IsObject()) usage_ = ReadUsage(event.usage, dialect_);
    for (const auto& [delta, finish_reason] : event.choices) {
      Chunk chunk{.delta_content = delta.content, .finish_reason = finish_reason};
      if (dialect_ == Dialect::kExtended) chunk.delta_reasoning_content = delta.reasoning_content;
      for (const ToolCallDelta& piece : delta.tool_calls)
        chunk.delta_tool_calls.push_back(Extend(piece));
      if (!finish_reason.empty()) finish_reason_ = finish_reason;

      const bool says_nothing = chunk.delta_content.empty() &&
                                chunk.delta_reasoning_content.empty() &&
                                chunk.delta_tool_calls.empty() && finish_reason.empty();
      // A basic event with nothing but reasoning text ends up here as empty and is dropped.
      if (!says_nothing) ready_.push_back(std::move(chunk));
    }
  }

  // Merges a piece into the call with its index and returns the whole call so far, not the piece.
  // Arguments `{"a"` and then `:1}` give chunks with `{"a"` and `{"a":1}`. An empty id or name
  // keeps the one received before.
  const ToolCall& Extend(const ToolCallDelta& piece) {
    ToolCall& call = tool_calls_[piece.index];
    call.index = piece.index;
    call.type = kFunctionType;
    if (!piece.id.empty()) call.id = piece.id;
    if (!piece.function.name.empty()) call.function.name = piece.function.name;
    call.function.arguments += piece.function.arguments;
    return call;
  }

  void End(Chunk last) {
    ready_.push_back(std::move(last));
    ended_ = true;
  }

  std::string FinishReason() const { return FirstNonEmpty({finish_reason_, "stop"}); }

  const Context ctx_;
  http::ResponseStream body_;
  const ProviderInfo provider_;
  const Dialect dialect_;

  std::deque<Chunk> ready_;
  bool ended_ = false;
  std::map<int64_t, ToolCall> tool_calls_;
  std::string finish_reason_;
  std::optional<Usage> usage_;
};

}  // namespace

ChunkStream ReadAnswer(Context ctx, http::ResponseStream body, const ProviderInfo& provider,
                       Dialect dialect) {
  return ChunkStream(
      std::make_unique<AnswerReader>(std::move(ctx), std::move(body), provider, dialect));
}

}  // namespace loom::corvane::llm
