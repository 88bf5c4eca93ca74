#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/http/shared_message.h"
#include "base/json/json.h"
#include "base/task/queue.h"
#include "base/task/task_group.h"
#include "corvane/ws/client.h"

namespace loom::corvane::ws {

// Pushes the engine's live events to every dashboard client. Producers never wait and never fail:
// what cannot be queued is dropped and logged, and a slow client loses frames but stays connected.
// An event is encoded once, and only while a client is registered: its one frame is shared by
// every client, and a long text in it may be shared with its producer too (see BroadcastShared).
// Thread-safe; it delivers from construction to destruction.
class Hub {
 public:
  explicit Hub(Clock& clock);

  // hub.BroadcastEvent("event_received", event, "event-bus");
  void BroadcastEvent(std::string_view type, Json data, std::string_view source);
  // The same for a record, converted only while a client would receive it.
  template <typename T>
  void BroadcastRecord(std::string_view type, const T& record, std::string_view source) {
    if (ClientCount() > 0) BroadcastEvent(type, Json(record), source);
  }
  // Broadcasts `data` and gives it back, for an answer of it. While a client would receive it, it
  // is encoded once, and what is given back is that text, which the frame shares: so that a long
  // one is held once for the caller and every client.
  Json BroadcastShared(std::string_view type, Json data, std::string_view source);

  void Register(const ClientPtr& client);
  // Also closes the client. Harmless when repeated.
  void Unregister(const ClientPtr& client);

  int64_t ClientCount() const;
  int64_t ClientCountByType(ClientType type) const;

 private:
  static constexpr size_t kBroadcastCapacity = 512;

  void Run(const Context& ctx);
  std::vector<ClientPtr> Clients() const;

  Clock& clock_;
  mutable std::mutex mutex_;
  std::set<ClientPtr> clients_;
  Queue<http::SharedMessage> broadcast_{kBroadcastCapacity};
  TaskGroup tasks_{"ws hub"};
};

}  // namespace loom::corvane::ws
