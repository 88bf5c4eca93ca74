#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/scope_exit.h"
#include "base/http/websocket.h"
#include "corvane/ws/channels.h"
#include "corvane/ws/hub.h"
#include "corvane/ws/log_history.h"

namespace loom::corvane::handler {

struct DashboardMessage;

// Where a dashboard's frames come from.
struct DashboardFeeds {
  ws::Hub& hub;
  ws::Channels& channels;
  Clock& clock;
  ws::LogHistoryProvider* history = nullptr;
};

// What one dashboard socket may hold.
struct DashboardLimits {
  // Channels subscribed to at once, and the longest name of one; a subscription past either is
  // refused.
  size_t max_subscriptions = 64;
  size_t max_channel_bytes = 256;
  // The bytes of the frames that wait for the client, beside one longer frame; a frame past them
  // is dropped for this client, as one past the count of frames is.
  size_t max_queued_bytes = size_t{8} << 20;
};

// One dashboard connection: a client of the hub while it is open, which may also subscribe to
// channels and ask for a round's history. A message that makes no sense is logged and ignored.
class DashboardSession final : public http::WebSocketListener {
 public:
  // A client with a `project_id` is confined to that project; one without may ask for any.
  // `admission` holds the connection's place until the session has gone.
  DashboardSession(const DashboardFeeds& feeds, const DashboardLimits& limits, ws::ClientType type,
                   std::string project_id, ScopeExit admission)
      : feeds_(feeds),
        limits_(limits),
        type_(type),
        project_id_(std::move(project_id)),
        admission_(std::move(admission)) {}

  void OnOpen(std::shared_ptr<http::WebSocket> socket) override;
  void OnMessage(std::string text) override;
  void OnClose(std::vector<http::SharedMessage> unsent) override;

 private:
  void Subscribe(const std::string& channel);
  void Unsubscribe(const std::string& channel);
  ws::LogHistoryPage History(const DashboardMessage& message) const;
  bool MayRead(std::string_view project_id) const;
  void Push(std::string_view type, Json data) const;

  const DashboardFeeds feeds_;
  const DashboardLimits limits_;
  const ws::ClientType type_;
  const std::string project_id_;
  const ScopeExit admission_;
  ws::ClientPtr client_;
};

}  // namespace loom::corvane::handler
