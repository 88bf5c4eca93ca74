/*
 * Reads and changes existing projects, checking each change before anything is written. A change
 * of status first asks StatusAfter whether the action fits the present status, then for some
 * actions the wallet, and only then writes. Texts pass through UserStorage, which weighs their
 * growth, and budgets are checked against one table of limits. What follows a write, such as the
 * push of a mode or the recheck of the budget fuse, does not undo it.
 */
#include "platform/service/project/project_service.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {
namespace {

using model::Project, model::ProjectBudget, model::ProjectStatus;

// Ties a field of the request to its field in the stored budget through member pointers, so that
// one loop can check or copy them all. The name appears in refusals.
struct Limit {
  std::string_view name;
  std::optional<double> BudgetFields::* given;
  double ProjectBudget::* stored;
};

// The largest amount that the budget's columns hold.
constexpr double kMaxAmount = 9'999'999'999.99;

// Used both for the check on the project as it was read and for a pause that comes too late, so
// that the user reads the same text.
constexpr auto kOnlyRunningPauses = "只有运行中的项目可以暂停";

// A budget field that is missing from this table is neither checked nor stored.
constexpr Limit kLimits[] = {
    {"total_budget", &BudgetFields::total_budget, &ProjectBudget::total_budget},
    {"token_limit", &BudgetFields::token_limit, &ProjectBudget::token_limit},
    {"image_limit", &BudgetFields::image_limit, &ProjectBudget::image_limit},
    {"video_limit", &BudgetFields::video_limit, &ProjectBudget::video_limit},
    {"server_limit", &BudgetFields::server_limit, &ProjectBudget::server_limit},
};

// The status is handed back as a view, so the text behind it must outlive the call.
Result<std::string_view> Permit(bool allowed, std::string_view status, std::string refusal) {
  if (!allowed) return AppError(kErrInvalidRequest, std::move(refusal));
  return status;
}

}  // namespace

// Only an absent field keeps the old value: an empty string is present and replaces it.
void ProjectFields::ApplyTo(Project& project) const {
  project.name = name.value_or(project.name);
  project.type = type.value_or(project.type);
  project.industry = industry.value_or(project.industry);
  project.description = description.value_or(project.description);
  project.goal = goal.value_or(project.goal);
  project.mode = mode.value_or(project.mode);
}

// Counts bytes, not characters: a Chinese character in UTF-8 counts 3. The mode is not counted.
int64_t KeptTexts(const Project& project) {
  return std::ssize(project.name) + std::ssize(project.type) + std::ssize(project.industry) +
         std::ssize(project.description) + std::ssize(project.goal);
}

void BudgetFields::ApplyTo(ProjectBudget& budget) const {
  // A given 0 is a value and replaces the old one.
  for (const Limit& limit : kLimits)
    budget.*limit.stored = (this->*limit.given).value_or(budget.*limit.stored);
}

Result<std::vector<Project>> ProjectService::ListProjects(const Context& ctx, uint64_t company_id,
                                                          uint64_t user_id) const {
  if (!TRY_DB(members_.ExistsMember(ctx, company_id, user_id))) return Fail(kErrForbidden);
  return TRY_DB(projects_.FindByCompanyID(ctx, company_id));
}

ProjectDetail ProjectService::GetProject(const Context& ctx, const Project& project) const {
  ProjectDetail detail{project};
  // A budget or an instance that is missing or cannot be read stays empty, so the project is shown
  // in any case.
  if (const auto budget = projects_.GetBudget(ctx, project.id)) detail.budget = *budget;
  if (const auto instance = projects_.GetInstance(ctx, project.id)) detail.instance = *instance;
  return detail;
}

Result<Project> ProjectService::UpdateProject(const Context& ctx, Project project,
                                              const ProjectFields& fields) const {
  fields.ApplyTo(project);
  const uint64_t owner = TRY(storage_.ProjectOwner(ctx, project.id), "find the project's owner");
  // The old texts are read from the row, because `project` already carries the new ones. A name
  // that grows from 10 bytes to 25 gives 15, and one that shrinks gives a negative number.
  const auto longer = [&](const db::Database& tx) -> Result<int64_t> {
    return KeptTexts(project) - KeptTexts(TRY(tx.From<Project>(ctx).WhereID(project.id).First()));
  };
  // The repository is built on the handle that Keep passes in, not on projects_, so that the write
  // is part of what Keep runs.
  TRY(storage_.Keep(ctx, owner, longer, [&](const db::Database& tx) -> Result<void> {
    TRY_DB(repository::ProjectRepository(tx).Update(ctx, project));
    return {};
  }));
  // Reached only once the row is stored, so a refused update pushes nothing.
  if (fields.mode) settings_.StartRuntimeConfigPush(project.id);
  return project;
}

Result<ProjectBudget> ProjectService::UpdateBudget(const Context& ctx, const Project& project,
                                                   const BudgetFields& fields) const {
  // Every field is checked before the first is applied, so one bad amount leaves the whole budget
  // as it was. An absent field counts as 0 here and passes.
  for (const Limit& limit : kLimits) {
    const double given = (fields.*limit.given).value_or(0);
    if (given < 0) return AppErrorf(kErrInvalidRequest, "{} 不能为负数", limit.name);
    if (given > kMaxAmount) {
      return AppErrorf(kErrInvalidRequest, "{} 不能超过 {:.2f}", limit.name, kMaxAmount);
    }
  }
  auto budget = TRY_OR(
      projects_.GetBudget(ctx, project.id),
      LookupFailure(error, repository::kErrBudgetNotFound, AppError(kErrNotFound, "预算不存在")));
  fields.ApplyTo(budget);
  TRY_DB(projects_.UpdateBudget(ctx, budget));
  // The recheck comes after the write so that it sees the new limits. It is detached so that a
  // caller who goes away does not stop it, and its failure is only logged because the budget is
  // already stored.
  log::ErrorIfFailed(fuse_.CheckBudgetStatus(ctx.Detached(), project.id),
                     "budget fuse recheck after UpdateBudget failed", {{"project", project.id}});
  return budget;
}

Result<Project> ProjectService::TransitionStatus(const Context& ctx, Project project,
                                                 std::string_view action) const {
  const std::string_view status = TRY(StatusAfter(ctx, project, action));
  // A pause or a stop needs no money, so only the actions that set a project running ask the
  // wallet. This comes before the write: a refusal leaves the status alone.
  if (IsOneOf(action, {"resume", "start"})) TRY(pauser_.RequireWalletPays(ctx, project.id));
  // A pause is written only if the row is still running, since the project was read earlier and
  // may have changed. The other statuses are written without such a condition.
  if (status != ProjectStatus::kPaused) {
    TRY_DB(projects_.UpdateStatus(ctx, project.id, status));
  } else if (!TRY_DB(pauser_.Pause(ctx, project.id))) {
    return AppError(kErrInvalidRequest, kOnlyRunningPauses);  // It changed meanwhile.
  }
  project.status = status;
  return project;
}

// Judges by the status in `project` and writes nothing; only a start also reads the database.
Result<std::string_view> ProjectService::StatusAfter(const Context& ctx, const Project& project,
                                                     std::string_view action) const {
  const std::string& now = project.status;
  if (action == "pause")
    return Permit(now == ProjectStatus::kRunning, ProjectStatus::kPaused, kOnlyRunningPauses);
  if (action == "resume")
    return Permit(now == ProjectStatus::kPaused, ProjectStatus::kRunning,
                  "只有已暂停的项目可以恢复");
  // Any status but done may be completed, a stopped or failed project included.
  if (action == "complete")
    return Permit(now != ProjectStatus::kDone, ProjectStatus::kDone, "项目已完成");
  if (action == "stop") {
    return Permit(!IsOneOf(now, {ProjectStatus::kStopped, ProjectStatus::kDone}),
                  ProjectStatus::kStopped, "项目已停止");
  }
  if (action != "start") return AppErrorf(kErrInvalidRequest, "未知操作: {}", action);

  // A start is for a project that is being provisioned or has failed; a paused one needs a resume.
  // If the instance cannot be read, it counts as absent. A project in another status skips that
  // query and is refused below with its status in the text.
  const bool startable = IsOneOf(now, {ProjectStatus::kProvisioning, ProjectStatus::kFailed});
  if (startable && !projects_.HasActiveInstance(ctx, project.id).value_or(false))
    return AppError(kErrValidation, "请先录入或开通服务器后再启动项目");
  return Permit(startable, ProjectStatus::kRunning, fmt::format("当前状态 {} 不能执行 start", now));
}

Result<std::vector<model::ProvisionLog>> ProjectService::ListProvisionLogs(
    const Context& ctx, const Project& project) const {
  return TRY_DB(projects_.ListProvisionLogs(ctx, project.id));
}

Result<void> ProjectService::DeleteProject(const Context& ctx, const Project& project) const {
  // Detached, so that a caller who hangs up does not leave the deletion half done. The release
  // goes first, while the project's row still exists.
  const Context detached = ctx.Detached();
  instances_.Release(detached, project.id);
  TRY_DB(projects_.Delete(detached, project.id));
  return {};
}

}  // namespace loom::platform::service
