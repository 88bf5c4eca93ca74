#include "corvane/edge/hub.h"

#include "base/log/log.h"
#include "corvane/edge/limits.h"
#include "corvane/edge/session.h"

namespace loom::corvane::edge {

Hub::Hub(const db::Database& db, Clock& clock, const config::RowRoom& rows,
         const std::string& project_id, const config::EdgeConfig& limits)
    : clock_(clock),
      limits_(WithDefaults(limits)),
      presence_(db, rows, project_id),
      commands_(db, presence_, project_id),
      sweeper_(db, commands_, clock, limits_.command_sent_timeout) {}

std::shared_ptr<http::WebSocketListener> Hub::Admit(const Identity& identity, std::string address) {
  std::unique_lock lock(mutex_);
  const auto total = std::ssize(live_);
  const auto per_identity = identity.bound() ? std::ranges::count(live_, identity.client_id) : 0;
  if (total >= limits_.max_conns || per_identity >= limits_.max_conns_per_identity) {
    log::Warn("edge ws: connection limit reached, rejected",
              {{"client_id", identity.client_id},
               {"total", total},
               {"per_identity", per_identity},
               {"max_conns", limits_.max_conns},
               {"max_per_identity", limits_.max_conns_per_identity}});
    return nullptr;
  }
  const auto place = live_.insert(identity.client_id);
  Session::Peer peer{++connections_opened_, identity, std::move(address)};
  lock.unlock();

  const Link link{clock_, presence_, commands_, limits_.read_timeout_window,
                  limits_.msg_per_window};
  return std::make_shared<Session>(link, std::move(peer), ScopeExit([this, place] {
                                     const std::lock_guard removal(mutex_);
                                     live_.erase(place);
                                   }));
}

http::WebSocketOptions Hub::SocketOptions() {
  return {.max_message_bytes = protocol::kMaxEdgeMessageBytes,
          .send_queue_capacity = 256,
          .read_timeout = 30s,  // Until the node has registered.
          .write_timeout = 10s,
          .ping_interval = 0s,  // The node sends heartbeats.
          .close_grace = 500ms};
}

void Hub::Close() {
  sweeper_.Stop();
  presence_.DetachAll();
}

}  // namespace loom::corvane::edge
