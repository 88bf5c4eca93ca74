/*
 * Creates a project for a company member, once per company and non-empty idempotency key, and may
 * start its first instance. After the membership check, an earlier project with the same key is
 * returned as it is; otherwise project and budget are stored in one step. Provisioning and the
 * settings push run only for a project stored by this call, and a failure to provision does not
 * undo the creation.
 */
#include "platform/service/project/project_creator.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {

using model::Project;

Result<Project> ProjectCreator::CreateProject(const Context& ctx, uint64_t company_id,
                                              uint64_t user_id,
                                              CreateProjectRequest request) const {
  const model::Company company = TRY(RequireMember(ctx, company_id, user_id));
  // The key is trimmed before the lookups and the insert, so keys that differ only in outer blanks
  // count as one.
  Project project{.company_id = company_id,
                  .idempotency_key = Trim(request.idempotency_key),
                  .status = model::ProjectStatus::kDraft,
                  .owner_id = user_id};
  if (const auto earlier = TRY_DB(FindByKey(ctx, project))) {
    log::Info("创建项目幂等命中：同 idempotency_key 的重试，返回既有项目",
              {{"company_id", company_id}, {"project_id", earlier->id}});
    return *earlier;
  }

  model::ProjectBudget budget;
  request.ProjectFields::ApplyTo(project);
  request.BudgetFields::ApplyTo(budget);
  // The lookup above holds no lock, so two requests with one key can both get here; the loser's
  // insert fails and is sorted out below.
  const auto created =
      storage_.Keep(ctx, company.owner_id, KeptTexts(project), [&](const db::Database& tx) {
        return repository::ProjectRepository(tx).Create(ctx, project, budget);
      });
  if (!created) {
    // A request with the same key that came first gives its project, even where this one was
    // refused for what the owner may keep: that was weighed after the first was kept.
    const auto rival = FindByKey(ctx, project).value_or(std::nullopt);
    // An error that already has an application code goes out unchanged; others are wrapped as
    // database failures.
    if (!rival && created.error().app() != nullptr) return created.error();
    if (!rival) return Fail(kErrDBOperation, created.error());
    log::Warn("创建项目插入撞幂等唯一索引：并发同键请求，回查返回既有项目",
              {{"company_id", company_id}, {"project_id", rival->id}, {"error", created.error()}});
    return *rival;
  }

  // The project is stored by now, so its provisioning is detached from the caller's request. The
  // status is set here on the copy to be answered.
  if (Provision(ctx.Detached(), project, request))
    project.status = model::ProjectStatus::kProvisioning;
  settings_.PushOwner(project.id, Trigger::kCreate);
  return project;
}

Result<model::Company> ProjectCreator::RequireMember(const Context& ctx, uint64_t company_id,
                                                     uint64_t user_id) const {
  auto company = companies_.RequireMember(ctx, company_id, user_id);
  if (company) return *std::move(company);
  switch (company.error().app()->code) {
    case kErrNotFound:
      return AppError(kErrNotFound, "公司不存在");
    case kErrForbidden:
      return AppError(kErrForbidden, "非公司成员不能创建项目");
    default:
      return company.error();
  }
}

Result<std::optional<Project>> ProjectCreator::FindByKey(const Context& ctx,
                                                         const Project& wanted) const {
  // Without a key nothing can match, so each such request creates its own project.
  if (wanted.idempotency_key.empty()) return std::optional<Project>();
  const auto found =
      projects_.FindByCompanyAndIdempotencyKey(ctx, wanted.company_id, wanted.idempotency_key);
  if (found) return std::optional(*found);
  // Not found is an answer here. Other errors must stay errors, or the caller would take them for
  // a free key and go on to create.
  if (found.error().Is(repository::kErrProjectNotFound)) return std::optional<Project>();
  return found.error();
}

// May move the address and secret out of `request`, so read neither afterwards.
bool ProjectCreator::Provision(const Context& ctx, const Project& project,
                               CreateProjectRequest& request) const {
  const bool from_cloud = !IsOneOf(request.provider, {"", model::Provider::kManual});
  // No provider, or the manual one, means an existing server, which needs an address. Without it
  // there is nothing to start, and no note is left.
  if (!from_cloud && request.server_ip.empty()) return false;
  // Membership suffices to create a project, but not to start an instance: without an admin actor
  // the refusal is noted and the project stands.
  if (const auto admin = companies_.ResolveAdminActor(ctx, project.company_id, project.owner_id);
      !admin) {
    trail_.Note(project.id, Step::kAutoProvision, StepStatus::kRejected,
                "创建项目时未自动开通实例：需公司管理员触发（复评 N-50）：" + admin.error().text());
    return false;
  }
  if (!from_cloud) {
    return registrar_.RegisterAtCreation(ctx, project.id, project.owner_id,
                                         {.ip = std::move(request.server_ip),
                                          .ssh_port = request.ssh_port,
                                          .corvane_port = request.server_port,
                                          .hmac_secret = std::move(request.hmac_secret)});
  }
  const auto started = orchestrator_.ProvisionCVMInstance(ctx, project, request);
  if (!started)
    trail_.Note(project.id, Step::kAutoProvision, StepStatus::kFailed,
                "创建项目时自动开通失败: " + started.error().text());
  return started.has_value();
}

}  // namespace loom::platform::service
