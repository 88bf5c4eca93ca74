#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/websocket.h"

namespace loom::platform::ws {

// Whose browser holds a connection.
struct Viewer {
  uint64_t user_id = 0;
  bool is_super_admin = false;  // As it was when the connection opened.
};

// The browsers' open WebSockets. Sending never waits for the network: a connection whose queue is
// full is dropped. Thread-safe.
class Hub {
 public:
  using Socket = std::shared_ptr<http::WebSocket>;

  void Register(Socket socket, Viewer viewer);
  void Unregister(const Socket& socket, Viewer viewer);

  // Sends `data` once to every connection of the listed users and of the super administrators.
  void SendToUsersWithSuperAdmin(const std::string& data, const std::vector<uint64_t>& user_ids);

  int64_t ClientCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<Socket, Viewer> clients_;
};

}  // namespace loom::platform::ws
