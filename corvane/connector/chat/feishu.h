#pragma once

#include <array>
#include <mutex>
#include <string>

#include "corvane/connector/chat/chat_connector.h"
#include "corvane/connector/chat/feishu_callbacks.h"

namespace loom::corvane::connector {

// Sends messages, cards and replies through Feishu's open API, and receives its event callbacks.
// Redeliveries are left to the event bus.
class FeishuConnector final : public ChatConnector, public WebhookHandler {
 public:
  // The members of a configuration that it reads.
  static constexpr std::array<std::string_view, 4> kSettings = {
      "app_id", "app_secret", "verification_token", "encrypt_key"};

  FeishuConnector(std::string connector_id, const Json& config, Clock& clock,
                  const std::string& origin);

  const std::vector<ToolDefinition>& Tools() const override;
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  Result<void> Health(const Context& ctx) override;

  Result<void> StartReceiving(const Context&, InboundMessageHandler) override { return {}; }
  void StopReceiving() override {}
  std::string_view WebhookPath() const override { return model::ConnectorType::kFeishu; }
  Result<ParsedWebhook> ParseWebhook(const WebhookCall& call) override;

 private:
  Result<std::string> TenantAccessToken(const Context& ctx);
  Result<ExecuteResult> Post(const Context& ctx, const std::string& token, const std::string& path,
                             const Json& body) const;

  const std::string api_base_;
  const Json credentials_;
  const FeishuCallbacks callbacks_;

  std::mutex token_mutex_;
  std::string token_;
  Time token_expires_at_;
};

}  // namespace loom::corvane::connector
