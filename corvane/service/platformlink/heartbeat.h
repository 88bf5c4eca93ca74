#pragma once

#include <string>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/http/client/client.h"
#include "base/task/task_group.h"
#include "corvane/config/config.h"
#include "corvane/service/platformlink/host_metrics.h"
#include "corvane/ws/hub.h"
#include "protocol/heartbeat.h"

namespace loom::corvane::platformlink {

// Tells the platform at a fixed interval that the engine is alive and how it is doing. A failed
// beat is logged and not repeated. Start and Stop are for one thread.
class HeartbeatService {
 public:
  // The uptime counts from `started_at`.
  HeartbeatService(config::PlatformConfig config, db::Database db, const ws::Hub& hub, Clock& clock,
                   Time started_at);

  // Beats at once, and then in the background. A multi-project host sends no heartbeats.
  void Start();
  void Stop();

 private:
  void Beat(const Context& ctx);
  protocol::HeartbeatPayload Observe(const Context& ctx);
  void ObserveDatabase(const Context& ctx, protocol::HeartbeatPayload& payload) const;
  void Send(const Context& ctx, const protocol::HeartbeatPayload& payload) const;

  const config::PlatformConfig config_;
  const db::Database db_;
  const ws::Hub& hub_;
  Clock& clock_;
  const Time started_at_;
  const http::Client client_;
  HostMetrics metrics_;
  bool running_ = false;
  TaskGroup tasks_{"heartbeat"};
};

}  // namespace loom::corvane::platformlink
