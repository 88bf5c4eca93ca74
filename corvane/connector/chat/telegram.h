#pragma once

#include <array>
#include <string>

#include "corvane/connector/chat/chat_connector.h"
#include "corvane/connector/chat/telegram_receiver.h"

namespace loom::corvane::connector {

// Sends messages and notifications as a Telegram bot. It has no webhook; its receiver polls.
class TelegramConnector final : public ChatConnector {
 public:
  // The members of a configuration that it reads.
  static constexpr std::array<std::string_view, 1> kSettings = {"bot_token"};

  TelegramConnector(std::string connector_id, const Json& config, Clock& clock,
                    std::string_view origin);

  const std::vector<ToolDefinition>& Tools() const override;
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) override;
  Result<void> Health(const Context& ctx) override { return api_.CheckToken(ctx); }

  Result<void> StartReceiving(const Context& ctx, InboundMessageHandler handler) override {
    return receiver_.Start(ctx, std::move(handler));
  }
  void StopReceiving() override { receiver_.Stop(); }

 private:
  Result<ExecuteResult> SendText(const Context& ctx, const std::string& chat_id,
                                 const std::string& text, const std::string& parse_mode) const;

  const TelegramApi api_;
  TelegramReceiver receiver_;
};

}  // namespace loom::corvane::connector
