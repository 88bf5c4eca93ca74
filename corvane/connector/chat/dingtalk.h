#pragma once

#include <array>
#include <string>

#include "corvane/connector/chat/chat_connector.h"

namespace loom::corvane::connector {

// Posts through a DingTalk group robot's address, and receives the robot's signed callbacks.
class DingTalkConnector final : public CallbackConnector {
 public:
  // The members of a configuration that it reads.
  static constexpr std::array<std::string_view, 3> kSettings = {"webhook_url", "secret", "keyword"};

  // Posts only to the addresses of `webhook_url` that `guard` admits.
  // Keeps the texts of `config` that it reads, moved out of it.
  DingTalkConnector(std::string connector_id, Json config, Clock& clock, http::AddressGuard guard);

  const std::vector<ToolDefinition>& Tools() const override;
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  Result<void> Health(const Context& ctx) override;

  std::string_view WebhookPath() const override { return model::ConnectorType::kDingtalk; }
  // Takes "timestamp" and "sign" from the query, or else from the headers.
  Result<void> VerifyWebhookSignature(const WebhookCall& call) const override;
  Result<ParsedWebhook> ParseWebhook(const WebhookCall& call) override;

 private:
  Result<Json> SendText(const Context& ctx, const Json& params) const;
  Json MessageBody(const std::string& text, const Json& params) const;
  std::string SignedUrl() const;
  Result<void> VerifySign(const std::string& timestamp, std::string_view sign) const;

  const std::string webhook_url_;
  const std::string secret_;
  const std::string keyword_;  // What the robot demands in every text, and we of every text.
};

}  // namespace loom::corvane::connector
