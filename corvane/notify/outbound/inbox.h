#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/notify/outbound/job.h"
#include "corvane/service/notification/notification_service.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::notify {

// Puts notifications into the in-app list of a project's owner, or of user 0 where there is none,
// and shows them on the dashboards. What the record of a job that is `weighed` keeps is weighed
// against its project's room in `rows` (config::RowRoom). Thread-safe.
class Inbox {
 public:
  Inbox(db::Database db, const notification::NotificationService& notifications,
        const config::RowRoom& rows, ws::Hub& hub)
      : db_(std::move(db)), notifications_(notifications), rows_(rows), hub_(hub) {}

  // Writes the record even if `ctx` has ended. Gives its id, or 0 after a failure, which is logged;
  // a weighed record past its project's room is refused, and that refusal is the error. The job's
  // content is moved into the record for the write and is back in `job` when this returns.
  Result<uint64_t> Record(const Context& ctx, Job& job) const;

 private:
  uint64_t OwnerOf(const Context& ctx, std::string_view project_id) const;

  const db::Database db_;
  const notification::NotificationService& notifications_;
  const config::RowRoom& rows_;
  ws::Hub& hub_;
};

}  // namespace loom::corvane::notify
