#include "platform/ws/hub.h"

#include <set>
#include <utility>

#include "base/log/log.h"

namespace loom::platform::ws {

void Hub::Register(Socket socket, Viewer viewer) {
  const std::lock_guard lock(mutex_);
  clients_.emplace(std::move(socket), viewer);
  log::Info("ws client connected", {{"user_id", viewer.user_id}});
}

void Hub::Unregister(const Socket& socket, Viewer viewer) {
  const std::lock_guard lock(mutex_);
  clients_.erase(socket);
  log::Info("ws client disconnected", {{"user_id", viewer.user_id}});
}

void Hub::SendToUsersWithSuperAdmin(const std::string& data,
                                    const std::vector<uint64_t>& user_ids) {
  const std::set<uint64_t> addressed(user_ids.begin(), user_ids.end());
  const auto message = std::make_shared<const std::string>(data);  // One copy for every socket.
  const std::lock_guard lock(mutex_);
  for (auto client = clients_.begin(); client != clients_.end();) {
    const auto& [socket, viewer] = *client;
    const bool is_target = viewer.is_super_admin || addressed.contains(viewer.user_id);
    if (!is_target || socket->TrySend(message)) {
      ++client;
      continue;
    }
    log::Warn("ws client dropped: send buffer full", {{"user_id", viewer.user_id}});
    socket->Close();
    client = clients_.erase(client);
  }
}

int64_t Hub::ClientCount() const {
  const std::lock_guard lock(mutex_);
  return std::ssize(clients_);
}

}  // namespace loom::platform::ws
