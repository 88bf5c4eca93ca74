#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/http/websocket.h"
#include "corvane/config/config.h"
#include "corvane/edge/command_queue.h"
#include "corvane/edge/command_sweeper.h"
#include "corvane/edge/credentials.h"
#include "corvane/edge/presence.h"

namespace loom::corvane::edge {

// The engine's end of the edge nodes' WebSocket link. Thread-safe; it must outlive the HTTP server.
class Hub {
 public:
  // The rows of the nodes that register count with the project's rows (`rows`).
  Hub(const db::Database& db, Clock& clock, const config::RowRoom& rows,
      const std::string& project_id, const config::EdgeConfig& limits);

  // The listener for a new connection; null when that would exceed a connection limit.
  std::shared_ptr<http::WebSocketListener> Admit(const Identity& identity, std::string address);
  static http::WebSocketOptions SocketOptions();

  const CommandQueue& commands() const { return commands_; }
  std::vector<std::string> OnlineClientIDs() const { return presence_.OnlineClientIDs(); }

  void StartCommandSweeper() { sweeper_.Start(); }
  // Stops the sweeper and drops every registered connection.
  void Close();

 private:
  Clock& clock_;
  const config::EdgeConfig limits_;
  Presence presence_;
  const CommandQueue commands_;

  std::mutex mutex_;
  std::multiset<std::string> live_;  // The token's client id of each admitted connection.
  uint64_t connections_opened_ = 0;

  CommandSweeper sweeper_;
};

}  // namespace loom::corvane::edge
