#pragma once

#include <string_view>
#include <vector>

#include "platform/model/instance.h"
#include "platform/model/project.h"
#include "platform/repository/repository.h"

namespace loom::platform::repository {

inline constexpr Sentinel kErrProjectNotFound{"project not found"};
inline constexpr Sentinel kErrBudgetNotFound{"budget not found"};

// Projects, with their budgets, instances and provisioning logs.
class ProjectRepository : public Repository<model::Project> {
 public:
  using Repository::Repository;

  // Both rows or neither.
  Result<void> Create(const Context& ctx, model::Project& project,
                      model::ProjectBudget& budget) const;
  Result<model::Project> FindByID(const Context& ctx, uint64_t id) const;
  // Newest first.
  Result<std::vector<model::Project>> FindByCompanyID(const Context& ctx,
                                                      uint64_t company_id) const;
  // Those whose owner's wallet pays, oldest first.
  Result<std::vector<model::Project>> FindRunningByOwner(const Context& ctx,
                                                         uint64_t owner_id) const;
  Result<model::Project> FindByCompanyAndIdempotencyKey(const Context& ctx, uint64_t company_id,
                                                        std::string_view key) const;
  // Writes the name, type, industry, description, goal and mode, and leaves them in `project` as
  // stored.
  Result<void> Update(const Context& ctx, model::Project& project) const;
  // The caller owns the state machine.
  Result<void> UpdateStatus(const Context& ctx, uint64_t id, std::string_view status) const;
  // Moves a draft, failed or stopped project to provisioning; of racing callers one gets true.
  Result<bool> ClaimProjectForProvision(const Context& ctx, uint64_t id) const;
  // Pauses the project only while it is running, and tells whether it did.
  Result<bool> PauseIfRunning(const Context& ctx, uint64_t id) const;
  Result<void> Delete(const Context& ctx, uint64_t id) const;

  Result<model::ProjectBudget> GetBudget(const Context& ctx, uint64_t project_id) const;
  // Writes the five limits, never the used amount.
  Result<void> UpdateBudget(const Context& ctx, const model::ProjectBudget& budget) const;

  Result<void> CreateInstance(const Context& ctx, model::Instance& instance) const;
  // The newest row, even a terminated one; ErrorKind::kNotFound without any.
  Result<model::Instance> GetInstance(const Context& ctx, uint64_t project_id) const;
  // Whether one is being created or running.
  Result<bool> HasActiveInstance(const Context& ctx, uint64_t project_id) const;
  // Those of all projects that are neither terminated nor failed.
  Result<std::vector<model::Instance>> ListActiveInstances(const Context& ctx) const;
  // Writes the named columns only, so that it undoes nobody else's change.
  Result<void> UpdateInstance(const Context& ctx, const model::Instance& instance,
                              const db::Database::ColumnNames& columns) const;
  // Sets the status and the time of synchronisation, provided that the row still has `last_read`.
  Result<bool> UpdateInstanceStatus(const Context& ctx, uint64_t instance_id,
                                    std::string_view last_read, std::string_view status) const;

  Result<void> CreateProvisionLog(const Context& ctx, model::ProvisionLog entry) const;
  // Oldest first.
  Result<std::vector<model::ProvisionLog>> ListProvisionLogs(const Context& ctx,
                                                             uint64_t project_id) const;
};

// Sets the project's used amount to the sum of its settled reports, creating a missing budget row.
// The row stays locked until `tx` ends, which orders the settlements of one project.
Result<void> RecalcUsedAmountTx(const Context& ctx, const db::Database& tx, uint64_t project_id);

}  // namespace loom::platform::repository
