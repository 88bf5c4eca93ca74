/*
 * Keeps the versions of a project's strategy plan and the milestones that belong to them. A new
 * version archives the active one and is inserted in one transaction, under a lock for its
 * project. The milestone methods build on one query that is limited to a project, so an id from
 * another project matches no row and is answered like a missing one.
 */
#include "corvane/strategy/plan_book.h"

#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::strategy {
namespace {

using model::Milestone, model::StrategyPlan, model::StrategyStatus;

Error NoSuchMilestone(uint64_t id) {
  return AppErrorf(kErrNotFound, "里程碑 {} 不存在或已被删除：状态未更新（未命中不算成功）", id);
}

}  // namespace

Result<StrategyPlan> PlanBook::ActivePlan(const Context& ctx, std::string_view project_id) const {
  return db_.From<StrategyPlan>(ctx)
      .Where("project_id = ? AND status = ?", project_id, StrategyStatus::kActive)
      .Order("version DESC")
      .First();
}

Result<void> PlanBook::Succeed(const Context& ctx, StrategyPlan& plan) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    // Calls for the same project take turns from here on. Without the lock two of them could read
    // the same highest version and both store the number after it.
    TRY(tx.AdvisoryLock(ctx, "strategy_plans:" + plan.project_id));
    const auto earlier = tx.From<StrategyPlan>(ctx).Where("project_id = ?", plan.project_id);
    TRY(earlier.Where("status = ?", StrategyStatus::kActive)
            .Update({{"status", StrategyStatus::kArchived}}));
    // `earlier` has no status filter, so archived versions count too: with versions 1 to 3 stored
    // the new plan becomes 4, whatever number the caller had set. The caller's plan is changed
    // even if the insert then fails.
    plan.version = TRY(earlier.Aggregate<int64_t>("MAX(version)")) + 1;
    return tx.Create(ctx, plan);
  });
}

Result<void> PlanBook::SaveRoadmap(const Context& ctx, const StrategyPlan& plan) const {
  // Writes the one column. The plan may have been archived since the caller got its copy, and
  // writing the whole copy would make it active again.
  TRY(db_.From<StrategyPlan>(ctx).WhereID(plan.id).UpdateFrom(plan, {"roadmap"}));
  return {};
}

db::Query<Milestone> PlanBook::Milestones(const Context& ctx, std::string_view project_id) const {
  return db_.From<Milestone>(ctx).Where("project_id = ?", project_id);
}

db::Query<Milestone> PlanBook::ListMilestones(const Context& ctx, std::string_view project_id,
                                              std::optional<uint64_t> plan_id) const {
  // Without a plan id the milestones of all the project's plans are listed. The id settles the
  // order of equal dates.
  return Milestones(ctx, project_id)
      .WhereIfSet("strategy_id = ?", plan_id)
      .Order("target_date, id");
}

Result<void> PlanBook::RequireMilestone(const Context& ctx, std::string_view project_id,
                                        uint64_t id) const {
  const bool exists =
      TRY(Milestones(ctx, project_id).WhereID(id).Exists(),
          "里程碑 {} 的归属项目查询失败，无法校验 strategy 功能开关，已拒绝写入", id);
  if (!exists) return NoSuchMilestone(id);
  return {};
}

Result<void> PlanBook::UpdateMilestone(const Context& ctx, std::string_view project_id, uint64_t id,
                                       std::string_view status,
                                       std::string_view description) const {
  const auto row = Milestones(ctx, project_id).WhereID(id);
  db::Assignments changes = {{"status", status}};
  // Completing a milestone again moves the time to now, while any other status leaves it as
  // stored.
  if (status == model::MilestoneStatus::kCompleted) changes.push_back({"completed_at", db_.Now()});
  if (!description.empty()) changes.push_back({"description", description});
  const auto write = [&]() -> Result<void> {
    // An update that hits no row is no database error, so the count has to be checked. The row can
    // vanish after a successful RequireMilestone.
    if (TRY(row.Update(changes), "update milestone") == 0) return NoSuchMilestone(id);
    return {};
  };
  // A change of status alone keeps nothing more, and is never refused for room.
  TRY(description.empty() ? write() : rows_.Keep(ctx, project_id, description.size(), write));
  log::Info("milestone updated", {{"milestone_id", id}, {"status", status}});
  return {};
}

}  // namespace loom::corvane::strategy
