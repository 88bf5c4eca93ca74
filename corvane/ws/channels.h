#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/json/json.h"
#include "corvane/ws/client.h"

namespace loom::corvane::ws {

// Named channels, whose events reach only the clients that subscribed. A channel exists while it
// has a subscriber. Thread-safe; no call waits for a client.
class Channels {
 public:
  explicit Channels(Clock& clock) : clock_(clock) {}

  void Publish(std::string_view channel, std::string_view type, Json data, std::string_view source);

  // False, and nothing changes, when the client has subscribed to `most` other channels.
  bool Subscribe(const ClientPtr& client, std::string_view channel,
                 size_t most = std::numeric_limits<size_t>::max());
  void Unsubscribe(const ClientPtr& client, std::string_view channel);
  void UnsubscribeAll(const ClientPtr& client);

  size_t ChannelCount() const;
  size_t SubscriberCount(std::string_view channel) const;
  bool HasSubscriber(const ClientPtr& client, std::string_view channel) const;

 private:
  std::vector<ClientPtr> Subscribers(std::string_view channel) const;

  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::set<ClientPtr>, std::less<>> channels_;
  // How many channels each client that has any has subscribed to.
  std::map<ClientPtr, size_t> subscriptions_;
};

}  // namespace loom::corvane::ws
