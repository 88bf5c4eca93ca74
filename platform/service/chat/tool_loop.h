#pragma once

#include "platform/llm/gateway.h"
#include "platform/llm/tool_registry.h"
#include "platform/model/conversation.h"
#include "platform/service/chat/sse_writer.h"

namespace loom::platform::service {

// One answer of the platform's own assistant: it calls the model and the tools that it asks for in
// turn, for a bounded number of rounds, and shows all of it to the browser as it happens.
class ToolLoop {
 public:
  ToolLoop(const llm::Gateway& gateway, const llm::ToolRegistry& tools,
           std::vector<llm::Message> prompt, SSEWriter& out)
      : gateway_(gateway), tools_(tools), out_(out), request_{std::move(prompt), tools.List()} {}

  // Gives the message to store. A failure of the model has been shown to the browser.
  Result<model::ChatMessage> Run(const Context& ctx);

  size_t tool_calls_count() const { return calls_.size(); }

 private:
  Result<llm::Message> AskModel(const Context& ctx, int round);
  void Show(const llm::Chunk& chunk, int round);
  void Record(const llm::Chunk& chunk);
  void RunTools(const Context& ctx, const llm::Message& asking, int round);
  Error Failure(const Context& ctx, const Error& error);

  const llm::Gateway& gateway_;
  const llm::ToolRegistry& tools_;
  SSEWriter& out_;
  llm::ChatRequest request_;
  model::ChatMessage answer_;
  std::vector<llm::ToolCall> calls_;
};

}  // namespace loom::platform::service
