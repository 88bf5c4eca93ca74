#pragma once

#include <array>
#include <string>

#include "corvane/connector/chat/chat_connector.h"
#include "corvane/connector/chat/discord_gateway.h"

namespace loom::corvane::connector {

// Posts into Discord channels as a bot. It has no webhook; its receiver listens to the gateway.
class DiscordConnector final : public ChatConnector {
 public:
  // The members of a configuration that it reads.
  static constexpr std::array<std::string_view, 2> kSettings = {"bot_token", "application_id"};

  DiscordConnector(std::string connector_id, const Json& config, Clock& clock,
                   const std::string& origin, const std::string& gateway_origin);

  const std::vector<ToolDefinition>& Tools() const override;
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  Result<void> Health(const Context& ctx) override;

  Result<void> StartReceiving(const Context& ctx, InboundMessageHandler handler) override;
  void StopReceiving() override { gateway_.Stop(); }

 private:
  Result<Json> SendText(const Context& ctx, const Json& params) const;

  const std::string api_base_;
  const std::string authorization_;
  DiscordGateway gateway_;
};

}  // namespace loom::corvane::connector
