#pragma once

#include "base/http/client/client.h"
#include "platform/config/config.h"
#include "platform/llm/chat.h"

namespace loom::platform::llm {

// A service that speaks the chat-completions protocol. Thread-safe.
class OpenAIProvider {
 public:
  OpenAIProvider(std::string name, config::LLMProviderConfig config)
      : name_(std::move(name)),
        config_(std::move(config)),
        client_({.timeout = config_.request_timeout}) {}

  const std::string& name() const { return name_; }

  // The configured time limit covers the whole answer.
  Result<ChunkStream> StreamChat(const Context& ctx, const ChatRequest& request) const;

 private:
  Result<http::ResponseStream> Send(const Context& ctx, const ChatRequest& request) const;

  std::string name_;
  config::LLMProviderConfig config_;
  http::Client client_;
};

}  // namespace loom::platform::llm
