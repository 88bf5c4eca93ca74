#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/flow/engine.h"
#include "corvane/model/flow_request.h"

namespace loom::corvane::flow {

// What became of the instance that an approved hold had stopped.
struct Release {
  enum class Outcome { kResumed, kNoInstance, kStillHeld, kUnknown };

  Outcome outcome = Outcome::kUnknown;
  std::string instance_id;
};

// Takes people's decisions on compliance holds and approval requests, which all projects share. Of
// racing decisions one takes effect. Lists are newest first, and a negative limit is none. The
// comment that a caller gives with a decision is weighed in `rows` (config::RowRoom::KeepCharged)
// as no project's, charged to the project whose request gives it: one past the room is refused
// and decides nothing. Thread-safe.
class ReviewDesk {
 public:
  ReviewDesk(db::Database db, const Engine& engine, const config::RowRoom& rows)
      : db_(std::move(db)), engine_(engine), rows_(rows) {}

  // The pending holds listed, newest first; a negative limit is none. The rows are read by the
  // caller, which can take them one at a time, since each can carry long texts.
  db::Query<model::ComplianceLog> ListPendingCompliance(const Context& ctx, int64_t limit) const;
  // The hold stays approved even when its instance cannot be resumed.
  Result<Release> ApproveCompliance(const Context& ctx, std::string_view log_id,
                                    std::string_view comment) const;
  Result<void> RejectCompliance(const Context& ctx, std::string_view log_id,
                                std::string_view comment) const;

  // The pending requests listed, newest first; a negative limit is none. The rows are read by the
  // caller, which can take them one at a time, since each can carry long texts.
  db::Query<model::ApprovalRequest> ListPendingApprovals(const Context& ctx,
                                                         std::string_view approver,
                                                         int64_t limit) const;
  // Only records the model::ReviewStatus: the instance moves when it is advanced.
  Result<void> DecideApproval(const Context& ctx, std::string_view request_id,
                              std::string_view status, std::string_view comment) const;
  // Approves a request that is marked as simple.
  Result<void> ConfirmApproval(const Context& ctx, std::string_view request_id) const;

 private:
  Result<void> DecideHold(const Context& ctx, std::string_view log_id, std::string_view status,
                          std::string_view comment) const;
  Release ReleaseInstance(const Context& ctx, std::string_view log_id) const;
  // Gives whether the request was still pending.
  Result<bool> Review(const Context& ctx, std::string_view request_id, std::string_view status,
                      std::string_view comment) const;

  const db::Database db_;
  const Engine& engine_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::flow
