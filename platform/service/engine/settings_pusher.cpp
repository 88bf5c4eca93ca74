/*
 * Pushes a project's owner and runtime configuration from the platform's records into its engine.
 * The direct calls and the spawned tasks end in the same two writers, which load the credentials
 * and hand over to RemoteConfig. Failures of these writes are logged and noted in the provisioning
 * trail instead of being returned to whoever asked for the push. Without a client no push is made.
 */
#include "platform/service/engine/settings_pusher.h"

#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "platform/service/engine/remote_config.h"

namespace loom::platform::service {
namespace {

constexpr Duration kOwnerPushTimeout = 10s;
constexpr Duration kRuntimePushTimeout = 30s;

}  // namespace

// Takes the context of tasks_, not one from the caller. A project that cannot be found ends the
// push without a log line.
void SettingsPusher::PushOwner(uint64_t project_id, std::string_view trigger) const {
  const Context& ctx = tasks_.context();
  if (const auto project = projects_.FindByID(ctx, project_id))
    PushOwnerForProject(ctx, *project, trigger);
}

void SettingsPusher::PushRuntimeConfig(const Context& ctx, uint64_t project_id) const {
  if (client_ == nullptr) return;
  const auto pushed = WriteRuntimeConfig(ctx.WithTimeout(kRuntimePushTimeout), project_id);
  // WarnIfFailed is true on success, so the trail gets a line just for failures.
  if (log::WarnIfFailed(pushed, "runtime config push failed", {{"project_id", project_id}})) return;
  trail_.Note(project_id, Step::kConfigPush, StepStatus::kWarning,
              "运行配置推送失败（mode/AI 预算未同步到执行域）: " + pushed.error().text());
}

void SettingsPusher::StartRuntimeConfigPush(uint64_t project_id) {
  // The task keeps `this`, so the pusher must outlive it. The inner function returns success
  // whatever the push did, which means a failed `ended` stands for a crash.
  tasks_.Spawn([this, project_id](const Context& ctx) {
    const auto ended = GuardCrash([&]() -> Result<void> {
      PushRuntimeConfig(ctx, project_id);
      return {};
    });
    if (!ended)
      log::Error("pushRuntimeConfig panic", {{"panic", ended.error()}, {"project_id", project_id}});
  });
}

void SettingsPusher::StartCompanyOwnerPush(uint64_t company_id) {
  tasks_.Spawn([this, company_id](const Context& ctx) {
    const auto pushed = GuardCrash([&] { return PushOwnersForCompanyProjects(ctx, company_id); });
    // Crashes and ordinary failures arrive in the same result, so the error code tells them apart.
    if (!pushed && pushed.error().Is(kErrCrashed)) {
      log::Error("owner 级联下发 panic", {{"panic", pushed.error()}, {"company_id", company_id}});
    } else {
      log::WarnIfFailed(pushed, "owner 级联下发失败（转让已生效，请手动重推）",
                        {{"company_id", company_id}});
    }
  });
}

// The result reports just the lookup of the projects. A failed push is recorded by
// PushOwnerForProject and does not keep the remaining projects from their turn.
Result<void> SettingsPusher::PushOwnersForCompanyProjects(const Context& ctx,
                                                          uint64_t company_id) const {
  for (const model::Project& project : TRY(projects_.FindByCompanyID(ctx, company_id)))
    PushOwnerForProject(ctx, project, Trigger::kTransferOwnership);
  return {};
}

void SettingsPusher::PushOwnerForProject(const Context& ctx, const model::Project& project,
                                         std::string_view trigger) const {
  if (client_ == nullptr) return;
  const auto instance = projects_.GetInstance(ctx, project.id);
  // Without an instance there is no engine to tell, so nothing is noted.
  if (!instance) return;
  if (project.owner_id == 0) {
    log::Warn("项目 owner_id 为空，跳过 owner 下发", {{"project_id", project.id}});
    return;
  }

  const std::string owner = fmt::format("u{}", project.owner_id);
  // The limit starts anew for each project, so one slow engine does not use up the time of the
  // next.
  const auto pushed = WriteOwner(ctx.WithTimeout(kOwnerPushTimeout), *instance, owner);
  if (log::WarnIfFailed(pushed, "push project owner to execution plane failed",
                        {{"project_id", project.id}, {"owner", owner}})) {
    trail_.Note(project.id, Step::kOwnerPush, StepStatus::kSuccess,
                fmt::format("项目 owner {} 已下发执行域（触发：{}）", owner, trigger));
  } else {
    trail_.Note(project.id, Step::kOwnerPush, StepStatus::kWarning,
                fmt::format("owner 下发未成功（触发：{}）：{}", trigger, pushed.error()));
  }
}

Result<void> SettingsPusher::WriteOwner(const Context& ctx, const model::Instance& instance,
                                        std::string_view owner) const {
  const auto target = EngineTarget::Of(credentials_.Of(instance));
  // Stops before any request, because calls to the engine are signed with this secret.
  if (target.secret.empty()) return Errorf("实例未配置 HMAC 密钥，无法下发 owner");
  return RemoteConfig(*client_, target).WriteOwner(ctx, owner);
}

// Uses client_ unchecked, so the caller must have ruled out null, as PushRuntimeConfig does. Its
// 30 seconds cover the database reads and the engine calls together.
Result<void> SettingsPusher::WriteRuntimeConfig(const Context& ctx, uint64_t project_id) const {
  const auto project = TRY(projects_.FindByID(ctx, project_id), "读取项目失败");
  const auto instance = TRY(projects_.GetInstance(ctx, project_id), "读取实例失败");
  const auto target = EngineTarget::Of(credentials_.Of(instance));
  if (target.secret.empty()) return Errorf("实例无 HMAC 密钥");
  // A budget that cannot be read is replaced by a default one, so the run mode is still pushed.
  const auto budget = projects_.GetBudget(ctx, project_id).value_or(model::ProjectBudget());
  return RemoteConfig(*client_, target).WriteRuntime(ctx, project.mode, budget);
}

}  // namespace loom::platform::service
