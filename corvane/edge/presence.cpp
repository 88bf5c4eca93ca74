#include "corvane/edge/presence.h"

#include "base/log/log.h"
#include "corvane/edge/credentials.h"
#include "corvane/model/edge.h"

namespace loom::corvane::edge {

using model::EdgeClient, model::EdgeConnStatus;

Result<void> Presence::Attach(const protocol::RegisterPayload& device, const Socket& socket) {
  const auto hold = TRY(changing_.Lock(Context::Background(), device.client_id));
  TRY(MarkOnline(device));

  Socket previous;
  {
    const std::lock_guard lock(mutex_);
    previous = std::exchange(sockets_[device.client_id], socket);
  }
  if (previous && previous != socket) {
    log::Warn("edge ws: duplicate register replaces previous connection (old one kicked)",
              {{"client_id", device.client_id}});
    previous->Abort();
  }
  return {};
}

void Presence::Detach(const std::string& client_id, const Socket& socket) {
  const auto hold = changing_.Lock(Context::Background(), client_id);
  {
    const std::lock_guard lock(mutex_);
    const auto entry = sockets_.find(client_id);
    if (entry == sockets_.end() || entry->second != socket) return;
    sockets_.erase(entry);
  }
  log::WarnIfFailed(MarkOffline({client_id}), "edge ws: mark offline failed",
                    {{"client_id", client_id}});
}

void Presence::DetachAll() {
  std::map<std::string, Socket> dropped;
  {
    const std::lock_guard lock(mutex_);
    dropped.swap(sockets_);
  }
  std::vector<std::string> client_ids;
  for (const auto& [client_id, socket] : dropped) {
    client_ids.push_back(client_id);
    socket->Close();
  }
  if (!client_ids.empty()) {
    log::WarnIfFailed(MarkOffline(client_ids), "edge ws: mark offline on shutdown failed",
                      {{"count", client_ids.size()}});
  }
  log::Info("edge ws: hub closed, all connections dropped", {{"count", client_ids.size()}});
}

void Presence::MarkHeartbeat(const std::string& client_id) const {
  const Time now = db_.Now();
  const auto marked = db_.From<EdgeClient>(Context::Background())
                          .Where("client_id = ?", client_id)
                          .Update({{"last_heartbeat_at", now}, {"last_seen_at", now}});
  if (!marked) log::Debug("edge ws: mark heartbeat failed", {{"error", marked.error()}});
}

Socket Presence::Find(const std::string& client_id) const {
  const std::lock_guard lock(mutex_);
  const auto entry = sockets_.find(client_id);
  return entry == sockets_.end() ? nullptr : entry->second;
}

std::vector<std::string> Presence::OnlineClientIDs() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> client_ids;
  for (const auto& [client_id, socket] : sockets_) client_ids.push_back(client_id);
  return client_ids;
}

// A node that presents the shared token need not have been activated, so its row may be missing.
Result<void> Presence::MarkOnline(const protocol::RegisterPayload& device) const {
  const Context ctx = Context::Background();
  const std::string& id = device.client_id;
  const Time now = db_.Now();
  const auto row = db_.From<EdgeClient>(ctx).Where("client_id = ?", id);

  const auto known =
      TRY(row.FirstOrNone(), "edge ws: 注册前读取 edge_clients 失败 client_id={}", id);
  if (!known) {
    const uint64_t kept = id.size() + device.device_name.size() + device.version.size();
    TRY(rows_.Keep(ctx, project_id_, kept,
                   [&]() -> Result<void> {
                     TRY(db_.Create(ctx, EdgeClient{.client_id = id,
                                                    .device_name = device.device_name,
                                                    .version = device.version,
                                                    .project_id = project_id_,
                                                    .conn_status = EdgeConnStatus::kConnected,
                                                    .last_seen_at = now,
                                                    .last_heartbeat_at = now}));
                     return {};
                   }),
        "edge ws: 注册建行未交付 client_id={}", id);
    return {};
  }
  if (known->revoked_at) return Error(kErrDeviceRevoked);

  const int64_t updated = TRY(row.Update({{"conn_status", EdgeConnStatus::kConnected},
                                          {"device_name", device.device_name},
                                          {"version", device.version},
                                          {"last_seen_at", now},
                                          {"last_heartbeat_at", now}}),
                              "edge ws: 在线状态回写失败 client_id={}", id);
  if (updated == 0) return Errorf("edge ws: 在线状态回写未命中（0 行）client_id={}", id);
  return {};
}

Result<int64_t> Presence::MarkOffline(const std::vector<std::string>& client_ids) const {
  return db_.From<EdgeClient>(Context::Background())
      .Where("client_id IN ?", client_ids)
      .Update({{"conn_status", EdgeConnStatus::kDisconnected}});
}

}  // namespace loom::corvane::edge
