#include "testing/model_server/model_server.h"

#include <ranges>

#include "corvane/llm/embedding/fallback_provider.h"

namespace loom::test {
namespace {

constexpr auto kChatRoute = "POST /chat/completions";

bool IsHealthCheck(const Json& body) { return !body["stream"].Bool(); }

std::string PromptOf(const Json& body) {
  std::string prompt;
  for (const Json& message : body["messages"].items()) prompt += message["content"].String() + "\n";
  return prompt;
}

Json EmbeddingsOf(const Json& body) {
  Json data = Json::Array();
  for (const std::string& text : body["input"].Strings()) {
    data.Push({{"index", data.size()}, {"embedding", corvane::llm::TextToVector(text)}});
  }
  return {{"data", data}};
}

}  // namespace

ModelServer::ModelServer() {
  server_.On(kChatRoute, [this](http::Request& request) -> Result<http::Reply> {
    const Json body = TRY(request.Bind<Json>());
    return (IsHealthCheck(body) ? Answer(Json::Object())
                                : ReplyTo(PromptOf(body)).ToAnswer())(request);
  });
  server_.On("POST /embeddings", [](http::Request& request) -> Result<http::Reply> {
    const Json body = TRY(request.Bind<Json>());
    return Answer(EmbeddingsOf(body))(request);
  });
}

ModelServer::Configure ModelServer::AsProvider(Configure also) const {
  return [this, also = std::move(also)](corvane::config::Config& config) {
    Serve(config.llm.deepseek);
    if (also) also(config);
  };
}

void ModelServer::Serve(corvane::config::LLMProviderConfig& provider) const {
  provider.api_key = kModelKey;
  provider.base_url = server_.url();
}

void ModelServer::Next(ModelReply reply) {
  const std::lock_guard lock(mutex_);
  next_.push_back(std::move(reply));
}

void ModelServer::When(std::string text, ModelReply reply) {
  const std::lock_guard lock(mutex_);
  rules_.emplace_back(std::move(text), std::move(reply));
}

void ModelServer::Always(ModelReply reply) {
  const std::lock_guard lock(mutex_);
  standing_ = std::move(reply);
}

std::vector<SeenRequest> ModelServer::Calls() const {
  auto calls = server_.Requests(kChatRoute);
  std::erase_if(calls, [](const SeenRequest& call) { return IsHealthCheck(call.json); });
  return calls;
}

SeenRequest ModelServer::Call(size_t index) const {
  for (size_t count = index + 1;; ++count) {
    server_.Await(count, kChatRoute);
    if (const auto calls = Calls(); calls.size() > index) return calls[index];
  }
}

std::string ModelServer::Prompt(size_t index) const { return PromptOf(Call(index).json); }

ModelReply ModelServer::ReplyTo(const std::string& prompt) {
  const std::lock_guard lock(mutex_);
  if (!next_.empty()) {
    ModelReply reply = std::move(next_.front());
    next_.pop_front();
    return reply;
  }
  for (const auto& [text, reply] : std::views::reverse(rules_)) {
    if (prompt.contains(text)) return reply;
  }
  return standing_;
}

}  // namespace loom::test
