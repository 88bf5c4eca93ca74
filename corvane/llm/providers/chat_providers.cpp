/*
 * Implements both chat services with one class; they differ in name, dialect and defaults. A call
 * checks the key, posts through the endpoint and turns any status but 200 into an error, so
 * ReadAnswer is handed the body of an accepted request. The members are const and set once, which
 * lets calls run side by side without a lock.
 */
#include "corvane/llm/providers/chat_providers.h"

#include "base/core/text.h"
#include "corvane/llm/providers/answer_reader.h"
#include "corvane/llm/providers/endpoint.h"
#include "corvane/llm/providers/request_body.h"

namespace loom::corvane::llm {
namespace {

using config::LLMProviderConfig;

class ChatCompletionsProvider final : public Provider {
 public:
  // Zero counts as unset for the token limit and the timeout. Weight and costs are taken as they
  // are, so a zero there stays zero. The key has no fallback either, and its absence shows at the
  // first call.
  ChatCompletionsProvider(std::string name, Dialect dialect, const LLMProviderConfig& config,
                          const LLMProviderConfig& defaults)
      : info_{.name = std::move(name),
              .model = FirstNonEmpty({config.model, defaults.model}),
              .weight = config.weight,
              .input_cost = config.input_cost,
              .output_cost = config.output_cost,
              .max_tokens = config.max_tokens != 0 ? config.max_tokens : defaults.max_tokens},
        dialect_(dialect),
        endpoint_(FirstNonEmpty({config.base_url, defaults.base_url}), "/chat/completions",
                  config.api_key,
                  config.request_timeout != Duration::zero() ? config.request_timeout
                                                             : defaults.request_timeout) {}

  const ProviderInfo& Info() const override { return info_; }

  Result<void> HealthCheck(const Context& ctx) const override {
    TRY(RequireKey());
    // The status decides; the body of the reply is not read.
    TRY(Exchange(ctx, Json{{"model", info_.model},
                           {"messages", Json::Array({UserMessage("ping")})},
                           {"max_tokens", 1},
                           {"stream", false}}
                          .Encode()));
    return {};
  }

  Result<ChunkStream> StreamChat(const Context& ctx, const ChatRequest& request) const override {
    TRY(RequireKey());
    // The spooled body borrows long texts from `request` instead of copying them. That holds
    // because Post no longer reads the body once it returns, while `request` is still alive.
    auto body = TRY(Exchange(ctx, SpoolRequestBody(request, info_, dialect_)), "{} request failed",
                    info_.name);
    return ReadAnswer(ctx, std::move(body), info_, dialect_);
  }

 private:
  Result<void> RequireKey() const {
    if (!endpoint_.has_key()) return Errorf("{} api_key not configured", info_.name);
    return {};
  }

  // `Body` selects the Post overload: a string for the health check, a spooled source for a chat.
  template <typename Body>
  Result<http::ResponseStream> Exchange(const Context& ctx, Body body) const {
    auto answer = TRY_OR(endpoint_.Post(ctx, std::move(body)), error.Is(http::kErrUnsendable)
                                                                   ? error.Wrap("create request")
                                                                   : error.Wrap("http request"));
    TRY(RequireOk(answer, info_.name));
    return answer;
  }

  const ProviderInfo info_;
  const Dialect dialect_;
  const Endpoint endpoint_;
};

}  // namespace

std::shared_ptr<const Provider> NewDeepSeekProvider(const LLMProviderConfig& config) {
  return std::make_shared<ChatCompletionsProvider>(kDeepSeek, Dialect::kExtended, config,
                                                   config::LLMConfig().deepseek);
}

std::shared_ptr<const Provider> NewGLMProvider(const LLMProviderConfig& config) {
  return std::make_shared<ChatCompletionsProvider>(kGLM, Dialect::kBasic, config,
                                                   config::LLMConfig().glm);
}

}  // namespace loom::corvane::llm
