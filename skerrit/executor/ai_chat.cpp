#include "skerrit/executor/ai_chat.h"

#include "base/core/text.h"
#include "base/http/client/client.h"
#include "base/http/client/errors.h"
#include "base/json/json.h"

namespace loom::skerrit::executor {
namespace {

http::ClientRequest ChatRequest(const config::LLMConfig& config, std::string_view query) {
  const Json message = {{"content", query}, {"role", "user"}};
  return http::PostJson(TrimRight(config.local_base_url, "/") + "/v1/chat/completions",
                        json::Encode({{"messages", Json::Array({message})},
                                      {"model", FirstNonEmpty({config.local_model, "default"})},
                                      {"stream", false}}));
}

}  // namespace

Result<std::string> AIChat(const Context& ctx, const config::LLMConfig& config,
                           std::string_view query) {
  if (config.local_base_url.empty()) return json::Encode({{"forwarded", true}, {"query", query}});

  const http::Client client(
      {.timeout = config::PositiveOrDefault(config, &config::LLMConfig::timeout)});
  auto answer = TRY_OR(client.Open(ctx, ChatRequest(config, query)),
                       error.Is(http::kErrUnsendable) ? error.Wrap("create chat request failed")
                                                      : error.Wrap("chat request failed"));
  const std::string body = TRY(answer.ReadAll(), "read chat response failed");
  if (!answer.ok()) {
    return Errorf("chat request failed with status {}: {}", answer.status, Trim(body));
  }
  const Json reply = Json::ParseOrNull(body);
  const Json& choice = reply["choices"][size_t{0}];
  return choice.IsObject() ? choice["message"]["content"].String() : body;
}

}  // namespace loom::skerrit::executor
