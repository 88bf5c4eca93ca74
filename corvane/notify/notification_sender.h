#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::corvane::notify {

// No channel has a name this long: a sender compares and logs a longer one by its start.
inline constexpr size_t kMaxChannelNameChars = 64;

// `given` with no more than a sender reads of it, so that a caller need not hold a long name whole:
// it is blank where `given` is, and names the channel that `given` names, as a sender reads it.
std::string ChannelNameAsRead(std::string_view given);

// Tells the people of a project about something that needs their attention. Thread-safe.
class NotificationSender {
 public:
  virtual ~NotificationSender() = default;

  // Records the message in the in-app list and queues it for the named outside channels, or for all
  // of them when none is named. Never waits for delivery. A failure only says that nothing was
  // queued, so no caller treats it as fatal. The message is the engine's own, and is recorded
  // however full its project is. The channels move into the message.
  virtual Result<void> SendNotification(const Context& ctx, std::string_view project_id,
                                        std::string_view title, std::string_view content,
                                        std::vector<std::string> channels) = 0;
  // As SendNotification, for a message that holds what a caller sent: its record is weighed against
  // its project's room, and one past it is refused, neither recorded nor queued, with that refusal.
  virtual Result<void> RelayNotification(const Context& ctx, std::string_view project_id,
                                         std::string_view title, std::string_view content,
                                         std::vector<std::string> channels) = 0;
};

}  // namespace loom::corvane::notify
