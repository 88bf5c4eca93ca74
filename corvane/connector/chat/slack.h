#pragma once

#include <array>
#include <string>

#include "corvane/connector/chat/chat_connector.h"

namespace loom::corvane::connector {

// Posts through Slack's Web API, and receives the signed callbacks of its Events API.
class SlackConnector final : public CallbackConnector {
 public:
  // The members of a configuration that it reads.
  static constexpr std::array<std::string_view, 2> kSettings = {"bot_token", "signing_secret"};

  SlackConnector(std::string connector_id, const Json& config, Clock& clock, std::string origin);

  const std::vector<ToolDefinition>& Tools() const override;
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  Result<void> Health(const Context& ctx) override;

  std::string_view WebhookPath() const override { return model::ConnectorType::kSlack; }
  Result<ParsedWebhook> ParseWebhook(const WebhookCall& call) override;

 private:
  Result<Json> SendText(const Context& ctx, const Json& params) const;
  Result<void> VerifySignature(const WebhookCall& call) const;

  const std::string origin_;
  const std::string authorization_;
  const std::string signing_secret_;
};

}  // namespace loom::corvane::connector
