#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "base/http/websocket.h"
#include "base/task/keyed_mutex.h"
#include "corvane/config/row_room.h"
#include "protocol/edge_message.h"

namespace loom::corvane::edge {

using Socket = std::shared_ptr<http::WebSocket>;

// Which nodes are online and on which socket, in memory and in `edge_clients`. The two change
// together for one client id at a time, so the end of an old connection cannot overwrite the
// beginning of a new one. Thread-safe.
class Presence {
 public:
  // The rows of new devices count with the project's rows (`rows`).
  Presence(db::Database db, const config::RowRoom& rows, std::string project_id)
      : db_(std::move(db)), rows_(rows), project_id_(std::move(project_id)) {}

  // Makes `socket` the device's connection and drops its previous one. A revoked device fails with
  // kErrDeviceRevoked; a new one whose row would take the project past agent.max_disk is refused
  // as a store is, and nothing is written.
  Result<void> Attach(const protocol::RegisterPayload& device, const Socket& socket);
  // Does nothing when a newer connection has taken the place of `socket`.
  void Detach(const std::string& client_id, const Socket& socket);
  // Drops every connection.
  void DetachAll();

  void MarkHeartbeat(const std::string& client_id) const;

  // Null for a client that is offline.
  Socket Find(const std::string& client_id) const;
  std::vector<std::string> OnlineClientIDs() const;

 private:
  Result<void> MarkOnline(const protocol::RegisterPayload& device) const;
  Result<int64_t> MarkOffline(const std::vector<std::string>& client_ids) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  const std::string project_id_;
  KeyedMutex changing_;
  mutable std::mutex mutex_;
  std::map<std::string, Socket> sockets_;
};

}  // namespace loom::corvane::edge
