#pragma once

#include <deque>
#include <map>

#include "base/http/client/response_stream.h"
#include "platform/llm/chat.h"

namespace loom::platform::llm {

// The ChunkStream over the events of a chat-completions service. Its last chunk holds the usage.
class AnswerReader {
 public:
  AnswerReader(http::ResponseStream body, std::string model)
      : body_(std::move(body)), model_(std::move(model)) {}

  Result<std::optional<Chunk>> operator()();

 private:
  void ReadEvent(const Json& event);
  const ToolCall& Assemble(const Json& fragment);

  http::ResponseStream body_;
  std::string model_;
  std::map<int64_t, ToolCall> calls_;
  std::optional<Usage> usage_;
  std::deque<Chunk> ready_;
  bool ended_ = false;
};

}  // namespace loom::platform::llm
