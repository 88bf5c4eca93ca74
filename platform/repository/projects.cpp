/*
 * Stores projects with their budgets, instances and provisioning logs, and recomputes what a
 * project has spent. Changes of state that can race are updates conditional on the current status,
 * where a row count of one means that this caller won. Plain updates name their columns, which
 * keeps the status and the used amount out of reach of ordinary edits. RecalcUsedAmountTx stands
 * outside the class because it joins a settlement's transaction.
 */
#include "platform/repository/projects.h"

#include <array>

#include "platform/model/report.h"

namespace loom::platform::repository {

using model::Instance, model::InstanceStatus, model::Project, model::ProjectBudget,
    model::ProjectStatus, model::ProvisionLog;

Result<void> ProjectRepository::Create(const Context& ctx, Project& project,
                                       ProjectBudget& budget) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.Create(ctx, project));
    // The project's id exists only after its insert, so the budget is linked here, whatever
    // project_id the caller had put in it.
    budget.project_id = project.id;
    return tx.Create(ctx, budget);
  });
}

Result<Project> ProjectRepository::FindByID(const Context& ctx, uint64_t id) const {
  return Row(ctx, id).FirstOr(Error(kErrProjectNotFound));
}

Result<std::vector<Project>> ProjectRepository::FindByCompanyID(const Context& ctx,
                                                                uint64_t company_id) const {
  return Rows(ctx).Where("company_id = ?", company_id).Order("created_at DESC, id DESC").Find();
}

Result<std::vector<Project>> ProjectRepository::FindRunningByOwner(const Context& ctx,
                                                                   uint64_t owner_id) const {
  return Rows(ctx)
      .Where("owner_id = ? AND status = ?", owner_id, ProjectStatus::kRunning)
      .Order("id")
      .Find();
}

Result<Project> ProjectRepository::FindByCompanyAndIdempotencyKey(const Context& ctx,
                                                                  uint64_t company_id,
                                                                  std::string_view key) const {
  // Keys are looked up within one company, so two companies may use the same key without finding
  // each other's project.
  return Rows(ctx)
      .Where("company_id = ? AND idempotency_key = ?", company_id, key)
      .FirstOr(Error(kErrProjectNotFound));
}

Result<void> ProjectRepository::Update(const Context& ctx, Project& project) const {
  // The status and the owner are left out: the status moves through the methods below, and a stale
  // copy of the project cannot reset either.
  return Written(
      Row(ctx, project.id)
          .UpdateFrom(project, {"name", "type", "industry", "description", "goal", "mode"}));
}

Result<void> ProjectRepository::UpdateStatus(const Context& ctx, uint64_t id,
                                             std::string_view status) const {
  // Overwrites whatever status is stored. Where callers can race, the conditional methods below
  // are the ones to use.
  return Written(Row(ctx, id).Update({{"status", status}}));
}

Result<bool> ProjectRepository::ClaimProjectForProvision(const Context& ctx, uint64_t id) const {
  constexpr std::array kIdle = {ProjectStatus::kDraft, ProjectStatus::kFailed,
                                ProjectStatus::kStopped};
  // Of two callers that both saw a draft, the first update sets provisioning; the second then
  // finds no idle status, changes zero rows and returns false.
  const auto idle = Row(ctx, id).Where("status IN ?", kIdle);
  return TRY(idle.Update({{"status", ProjectStatus::kProvisioning}})) == 1;
}

Result<bool> ProjectRepository::PauseIfRunning(const Context& ctx, uint64_t id) const {
  const auto running = Row(ctx, id).Where("status = ?", ProjectStatus::kRunning);
  return TRY(running.Update({{"status", ProjectStatus::kPaused}})) == 1;
}

Result<void> ProjectRepository::Delete(const Context& ctx, uint64_t id) const {
  return Written(Row(ctx, id).Delete());
}

Result<ProjectBudget> ProjectRepository::GetBudget(const Context& ctx, uint64_t project_id) const {
  return db_.From<ProjectBudget>(ctx)
      .Where("project_id = ?", project_id)
      .FirstOr(Error(kErrBudgetNotFound));
}

Result<void> ProjectRepository::UpdateBudget(const Context& ctx,
                                             const ProjectBudget& budget) const {
  const auto row = db_.From<ProjectBudget>(ctx).WhereID(budget.id);
  // The used amount is left out, so editing limits from an older copy cannot undo a recalculation
  // made in between.
  return Written(row.UpdateFrom(
      budget, {"total_budget", "token_limit", "image_limit", "video_limit", "server_limit"}));
}

Result<void> ProjectRepository::CreateInstance(const Context& ctx, Instance& instance) const {
  return db_.Create(ctx, instance);
}

Result<Instance> ProjectRepository::GetInstance(const Context& ctx, uint64_t project_id) const {
  // A project can have several instance rows, and the highest id is taken as the newest.
  return db_.From<Instance>(ctx)
      .Where("project_id = ?", project_id)
      .Order("id DESC")
      .FirstOr(db::RecordNotFound());
}

Result<bool> ProjectRepository::HasActiveInstance(const Context& ctx, uint64_t project_id) const {
  constexpr std::array kActive = {InstanceStatus::kCreating, InstanceStatus::kRunning};
  return db_.From<Instance>(ctx)
      .Where("project_id = ? AND status IN ?", project_id, kActive)
      .Exists();
}

Result<std::vector<Instance>> ProjectRepository::ListActiveInstances(const Context& ctx) const {
  // Excludes the ended statuses instead of naming the live ones, so the result is wider than
  // HasActiveInstance: an instance in a status outside all four names is listed here but does not
  // count there.
  constexpr std::array kEnded = {InstanceStatus::kTerminated, InstanceStatus::kFailed};
  return db_.From<Instance>(ctx).Where("status NOT IN ?", kEnded).Order("id").Find();
}

Result<void> ProjectRepository::UpdateInstance(const Context& ctx, const Instance& instance,
                                               const db::Database::ColumnNames& columns) const {
  return Written(db_.From<Instance>(ctx).WhereID(instance.id).UpdateFrom(instance, columns));
}

Result<bool> ProjectRepository::UpdateInstanceStatus(const Context& ctx, uint64_t instance_id,
                                                     std::string_view last_read,
                                                     std::string_view status) const {
  // Guards against a status that changed after the caller read it. If the caller read "creating"
  // but the row now says something else, no row matches, nothing is written and the result is
  // false. Passing the same status twice still renews last_synced_at.
  const auto unchanged =
      db_.From<Instance>(ctx).WhereID(instance_id).Where("status = ?", last_read);
  return TRY(unchanged.Update({{"status", status}, {"last_synced_at", db_.Now()}})) == 1;
}

Result<void> ProjectRepository::CreateProvisionLog(const Context& ctx, ProvisionLog entry) const {
  return db_.Create(ctx, entry);
}

Result<std::vector<ProvisionLog>> ProjectRepository::ListProvisionLogs(const Context& ctx,
                                                                       uint64_t project_id) const {
  return db_.From<ProvisionLog>(ctx)
      .Where("project_id = ?", project_id)
      .Order("created_at, id")
      .Find();
}

// Recomputes the total from the reports instead of adding to it, so repeating the call does no
// harm. Reports must be marked as settled before the call; those marked earlier in the same `tx`
// are counted.
Result<void> RecalcUsedAmountTx(const Context& ctx, const db::Database& tx, uint64_t project_id) {
  const auto budget = tx.From<ProjectBudget>(ctx).Where("project_id = ?", project_id);
  // With settled reports of 1.50 and 2.25 and an unsettled one of 4.00 the sum is 3.75. COALESCE
  // turns the NULL that SUM gives for no rows into 0.
  const auto settled =
      tx.From<model::TokenBillingReport>(ctx)
          .Where("project_id = ? AND status = ?", project_id, model::ReportStatus::kSettled)
          .Select("COALESCE(SUM(cost), 0)");
  // The sum is embedded as a subquery, so the database evaluates it within the update and no total
  // passes through this process.
  const db::Assignments recompute = {{"used_amount", db::Expr("(?)", settled.ToSql())}};

  // The sum is taken only under the lock, and in a later statement, so that it sees what the last
  // holder committed.
  const auto lock = [&] { return budget.ForUpdate().FirstOrNone(); };
  if (TRY(lock(), "lock project budget row")) {
    TRY(budget.Update(recompute), "recompute project budget used_amount");
    return {};
  }

  ProjectBudget missing{.project_id = project_id};
  // Another transaction may have inserted the row since the first lock attempt found none; an
  // existing row is then accepted instead of failing on a duplicate.
  TRY(tx.CreateIfAbsent(ctx, missing), "create project budget row");
  // Locks again, since the row may be the other transaction's. Whether a row was found is not
  // checked here, because the update's count below shows it.
  TRY(lock(), "lock project budget row");
  if (TRY(budget.Update(recompute), "recompute project budget used_amount after backfill") > 0)
    return {};
  // Reached when the update still matches nothing, as with a soft-deleted budget: it stays hidden
  // from the query yet keeps a new row from being created. Returning an error lets the caller
  // abandon the settlement instead of committing it without a total.
  return Errorf("project budget {} 重算未生效（行缺失或已软删）", project_id);
}

}  // namespace loom::platform::repository
