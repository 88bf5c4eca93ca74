#pragma once

#include <cstdint>
#include <utility>

#include "base/db/database.h"
#include "platform/model/instance.h"
#include "platform/service/storage/user_storage.h"
#include "protocol/heartbeat.h"

namespace loom::platform::service {

// Keeps the series of the instances' health samples. Thread-safe.
class HeartbeatService {
 public:
  HeartbeatService(db::Database db, const UserStorage& storage)
      : db_(std::move(db)), storage_(storage) {}

  // An engine's own beat. Its time is believed within a day of ours. Its row counts to what the
  // owner of the project's company keeps: past that bound it is refused with 1001 and not kept.
  Result<model::InstanceHeartbeat> ReportEngineHeartbeat(
      const Context& ctx, uint64_t project_id, uint64_t instance_id,
      const protocol::HeartbeatPayload& beat) const;
  // Stores the sample as it is, at the present if it has no time, and gives the row as stored. Its
  // ids are not looked up, and it is not weighed: an administrator enters it.
  Result<model::InstanceHeartbeat> ReportHeartbeat(const Context& ctx,
                                                   model::InstanceHeartbeat sample) const;

 private:
  db::Database db_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
