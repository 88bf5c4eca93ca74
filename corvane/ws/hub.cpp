/*
 * Carries events from producers to the registered clients in two steps. A producer encodes the
 * event and offers the frame to a bounded queue; the one task started by the constructor takes
 * frames from it and offers each to every client. The mutex guards only the client set, which is
 * copied before sending.
 */
#include "corvane/ws/hub.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/log/log.h"
#include "corvane/ws/event.h"

namespace loom::corvane::ws {

Hub::Hub(Clock& clock) : clock_(clock) {
  // tasks_ is declared last, so it is constructed after, and destroyed before, the queue and the
  // client set that Run uses.
  tasks_.Spawn([this](const Context& ctx) { Run(ctx); });
}

void Hub::BroadcastEvent(std::string_view type, Json data, std::string_view source) {
  // Spares the encoding. Run decides who receives the frame, so a client registered after the
  // queueing may get it too.
  if (ClientCount() == 0) return;
  if (!broadcast_.TrySend(EncodeEvent(type, std::move(data), clock_.Now(), source))) {
    log::Warn("ws broadcast channel full, event dropped", {{"event_type", type}});
  }
}

Json Hub::BroadcastShared(std::string_view type, Json data, std::string_view source) {
  if (ClientCount() == 0) return data;
  Json encoded = Json::Encoded(std::make_shared<const std::string>(std::move(data).Encode()));
  BroadcastEvent(type, encoded, source);
  return encoded;
}

void Hub::Register(const ClientPtr& client) {
  {
    const std::lock_guard lock(mutex_);
    clients_.insert(client);
  }
  log::Info("ws client connected",
            {{"client_id", client->id()}, {"type", ClientTypeName(client->type())}});
}

void Hub::Unregister(const ClientPtr& client) {
  {
    const std::lock_guard lock(mutex_);
    // Only the call that removes the client closes it.
    if (clients_.erase(client) > 0) client->Close();
  }
  log::Info("ws client disconnected", {{"client_id", client->id()}});
}

int64_t Hub::ClientCount() const {
  const std::lock_guard lock(mutex_);
  return std::ssize(clients_);
}

int64_t Hub::ClientCountByType(ClientType type) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::count(clients_, type, &Client::type);
}

void Hub::Run(const Context& ctx) {
  while (const auto frame = broadcast_.Receive(ctx)) {
    for (const ClientPtr& client : Clients()) {
      if (!client->TrySend(*frame)) {
        log::Warn("ws send buffer full, dropping message", {{"client_id", client->id()}});
      }
    }
  }
}

std::vector<ClientPtr> Hub::Clients() const {
  const std::lock_guard lock(mutex_);
  return {clients_.begin(), clients_.end()};
}

}  // namespace loom::corvane::ws
