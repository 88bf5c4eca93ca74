#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/core/clock.h"
#include "base/task/task_group.h"
#include "corvane/connector/chat/telegram_api.h"
#include "corvane/connector/inbound/inbound.h"

namespace loom::corvane::connector {

// Fetches a bot's messages by long polling and hands them over one at a time. An update is never
// offered twice, even when its handler fails. Thread-safe.
class TelegramReceiver {
 public:
  TelegramReceiver(std::string connector_id, const TelegramApi& api, Clock& clock)
      : connector_id_(std::move(connector_id)), api_(api), clock_(clock) {}

  // Returns once the polling has begun. After a stop it goes on where it left off.
  Result<void> Start(const Context& ctx, InboundMessageHandler handler);
  void Stop();

 private:
  Result<std::string> FetchBotUsername(const Context& ctx) const;
  Result<void> Poll(const Context& ctx, const std::string& bot,
                    const InboundMessageHandler& handler);

  const std::string connector_id_;
  const TelegramApi& api_;
  Clock& clock_;
  int64_t offset_ = 0;  // The next update to ask for; only the poll task touches it.

  std::mutex mutex_;
  bool receiving_ = false;
  std::optional<TaskGroup> polling_;
};

}  // namespace loom::corvane::connector
