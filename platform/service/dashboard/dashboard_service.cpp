/*
 * Builds one user's dashboard from counts, sums and a short activity list over the projects
 * visible to that user. That set is kept as a query, not as a loaded list: ProjectsOf describes
 * it, and BelongingTo nests it as a subquery in the queries over budgets and logs. GetDashboard
 * runs them one after another and returns the first error instead of a partly filled result.
 */
#include "platform/service/dashboard/dashboard_service.h"

#include "base/core/text.h"
#include "platform/model/company.h"
#include "platform/model/member.h"
#include "platform/model/project.h"
#include "platform/repository/listing.h"

namespace loom::platform::service {
namespace {

using model::Project, model::ProjectStatus, model::ProvisionLog;

constexpr int64_t kRecentActivityLines = 10;

db::Query<Project> ProjectsOf(const Context& ctx, const db::Database& db, uint64_t user_id) {
  const auto joined = db.From<model::Member>(ctx).Where("user_id = ? AND status = ?", user_id,
                                                        model::MemberStatus::kActive);
  // Ownership is asked for separately, so an owner sees the company's projects even without an
  // active member row.
  const auto owned = db.From<model::Company>(ctx).Where("owner_id = ?", user_id);
  return db.From<Project>(ctx).Where(
      "company_id IN (? UNION ?)", joined.Select("company_id").ToSql(), owned.Select("id").ToSql());
}

template <db::Record R>
db::Query<R> BelongingTo(const db::Query<Project>& projects, const db::Query<R>& rows) {
  return rows.Where("project_id IN (?)", projects.Select("id").ToSql());
}

// The lines of deleted projects are still shown, without the project's name.
Result<std::vector<ActivityItem>> RecentActivity(const db::Query<Project>& projects,
                                                 const db::Query<ProvisionLog>& logs) {
  // Unscoped lets in the log lines of deleted projects. The id orders lines that share a creation
  // time.
  const auto newest = BelongingTo(projects.Unscoped(), logs).Order("created_at DESC, id DESC");
  std::vector<ActivityItem> items;
  std::map<uint64_t, std::string> names;
  for (const ProvisionLog& line : TRY(newest.Limit(kRecentActivityLines).Find())) {
    // A project's name is looked up once, however many of the lines are its own: ten lines of two
    // projects cost two lookups. The query is the scoped one, so a deleted project gives an empty
    // name, which is remembered too.
    const auto [name, is_new] = names.try_emplace(line.project_id);
    if (is_new) name->second = FindOrEmpty(projects.WhereID(line.project_id)).name;
    items.push_back({.id = line.id,
                     .project_id = line.project_id,
                     .project_name = FirstNonEmpty({name->second, "未知项目"}),
                     .action = line.step,
                     .description = line.message,
                     .created_at = line.created_at});
  }
  return items;
}

}  // namespace

Result<DashboardData> DashboardService::GetDashboard(const Context& ctx, uint64_t user_id) const {
  const auto projects = ProjectsOf(ctx, db_, user_id);
  const auto budgets = BelongingTo(projects, db_.From<model::ProjectBudget>(ctx));
  const auto logs = db_.From<ProvisionLog>(ctx);

  DashboardData data;
  data.projects_by_status = TRY(CountBy(projects, "status"));
  // With 3 running, 1 provisioning and 2 stopped projects, project_count becomes 6 and
  // active_tasks 4.
  for (const auto& [status, count] : data.projects_by_status) {
    data.project_count += count;
    if (IsOneOf(status, {ProjectStatus::kRunning, ProjectStatus::kProvisioning}))
      data.active_tasks += count;
  }
  data.budget_used = TRY(budgets.Sum("used_amount"));
  data.budget_total = TRY(budgets.Sum("total_budget"));
  // Counted over the scoped projects, so lines of deleted ones are left out here although
  // recent_activity may show them.
  data.agent_runs = TRY(BelongingTo(projects, logs).Count());
  data.recent_activity = TRY(RecentActivity(projects, logs));
  return data;
}

}  // namespace loom::platform::service
