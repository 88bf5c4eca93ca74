#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::skerrit::model {

struct ConnStatus {
  static constexpr auto kDisconnected = "disconnected";
  static constexpr auto kConnecting = "connecting";
  static constexpr auto kConnected = "connected";
  static constexpr auto kReconnecting = "reconnecting";  // Waiting for the next attempt.
};

// The state of the link to the engine. There is one row.
struct ClientState {
  static constexpr uint64_t kID = 1;

  uint64_t id = 0;
  std::string conn_status;  // A ConnStatus.
  std::optional<Time> last_connected;
  std::optional<Time> last_heartbeat;
  std::string version;
  Time updated_at;

  static const db::Table<ClientState>& Table();
};

}  // namespace loom::skerrit::model
