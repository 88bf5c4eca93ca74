#pragma once

#include <cstdint>
#include <utility>

#include "base/db/database.h"
#include "platform/model/instance.h"
#include "protocol/heartbeat.h"

namespace loom::platform::service {

// Keeps the series of the instances' health samples. Thread-safe.
class HeartbeatService {
 public:
  explicit HeartbeatService(db::Database db) : db_(std::move(db)) {}

  // An engine's own beat. Its time is believed within a day of ours.
  Result<model::InstanceHeartbeat> ReportEngineHeartbeat(
      const Context& ctx, uint64_t project_id, uint64_t instance_id,
      const protocol::HeartbeatPayload& beat) const;
  // Stores the sample as it is, at the present if it has no time, and gives the row as stored. Its
  // ids are not looked up.
  Result<model::InstanceHeartbeat> ReportHeartbeat(const Context& ctx,
                                                   model::InstanceHeartbeat sample) const;

 private:
  db::Database db_;
};

}  // namespace loom::platform::service
