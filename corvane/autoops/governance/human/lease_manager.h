#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "corvane/autoops/governance/human/human_config.h"
#include "corvane/config/row_room.h"
#include "corvane/model/human_task_node.h"

namespace loom::corvane::autoops {

struct GrantLeaseRequest {
  std::string project_id;
  std::string task_id;
  std::string agent_id;
  std::string action;  // The prefix of the actions covered.
  JsonMap scope;       // Moved into the lease, which keeps it as its text.
  Duration duration{};
  double cost_ceiling = 0;  // In yuan; 0 asks for the default.
  std::string granted_by;
};

// Empty members match every lease of the project.
struct LeaseFilter {
  std::string project_id;
  std::string status;
  std::string agent_id;
};

// Keeps the leases that let an agent take sensitive actions unasked, for a time and up to a cost.
// What has been spent is counted in a lease's scope. What a new lease keeps is weighed against its
// project's room in `rows` (config::RowRoom). Thread-safe.
class LeaseManager {
 public:
  LeaseManager(db::Database db, const config::RowRoom& rows, const HumanConfig& config)
      : db_(std::move(db)), rows_(rows), config_(config) {}

  Result<model::PermissionLease> GrantLease(const Context& ctx, GrantLeaseRequest request) const;
  // Only a lease that is still in force can be renewed. ErrorKind::kNotFound when the project has
  // no such lease.
  Result<model::PermissionLease> RenewLease(const Context& ctx, std::string_view project_id,
                                            uint64_t id, Time expires_at,
                                            std::optional<double> cost_ceiling) const;

  // Whatever the lease's status. Gives whether the project has such a lease.
  Result<bool> RevokeLease(const Context& ctx, std::string_view project_id, uint64_t id) const;
  // Newest first. A failure is logged and reads as an empty list.
  db::Paged<model::PermissionLease> ListLeases(const Context& ctx, const LeaseFilter& filter,
                                               const Paging& paging) const;

  // The newest lease that covers the action, or why it does not. Recycles one that has run out.
  Result<model::PermissionLease> CheckLease(const Context& ctx, std::string_view project_id,
                                            std::string_view task_id,
                                            std::string_view action) const;
  // Adds to what has been spent, whatever the lease's status and ceiling.
  Result<void> SettleLeaseCost(const Context& ctx, uint64_t id, double cost) const;

  // Recycles the leases that are past their time or their ceiling, and gives their number.
  int RecycleExpiredLeases(const Context& ctx) const;

 private:
  db::Query<model::PermissionLease> Active(const Context& ctx) const;
  Result<double> NormalizeCostCeiling(double requested) const;
  bool Recycle(const Context& ctx, uint64_t id, std::string_view reason) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  const HumanConfig& config_;
};

}  // namespace loom::corvane::autoops
