/*
 * Carries out power actions on cloud machines and records what they mean for the instance and its
 * project. Perform and Release both find the row and its provider and then go through Apply, which
 * asks the cloud first and writes the statuses after it has agreed. Perform returns failures to
 * its caller, while Release notes a failed destruction in the project's log and returns nothing.
 */
#include "platform/service/instance/instance_service.h"

#include "platform/errors/errors.h"

namespace loom::platform::service {
namespace {

using cloud::Action;
using model::Instance, model::InstanceStatus, model::ProjectStatus;

struct Effect {
  std::string_view instance_status;
  std::string_view project_status;  // Empty: unchanged.
};

// Start, stop and reboot set a status of transition, because the cloud has accepted the request
// but need not have finished it. Terminate leaves the project's status alone.
Effect EffectOf(Action action) {
  switch (action) {
    case Action::kStart:
      return {InstanceStatus::kStarting, ProjectStatus::kRunning};
    case Action::kStop:
      return {InstanceStatus::kStopping, ProjectStatus::kPaused};
    case Action::kReboot:
      return {InstanceStatus::kRebooting, ProjectStatus::kRunning};
    case Action::kTerminate:
      return {InstanceStatus::kTerminated, ""};
  }
  // Reaching this is undefined behaviour, so a new action needs its own case above.
  std::unreachable();
}

}  // namespace

Result<Instance> InstanceService::Current(const Context& ctx, uint64_t project_id) const {
  return TRY_OR(projects_.GetInstance(ctx, project_id), AppError(kErrNotFound, "实例不存在"));
}

Result<void> InstanceService::Perform(const Context& ctx, uint64_t project_id,
                                      Action action) const {
  const Instance instance = TRY(Current(ctx, project_id));
  const auto* provider = TRY(ProviderOf(instance));
  // Asks by effect and not by action, so that another action that sets the project running would
  // be held to the wallet as well.
  if (EffectOf(action).project_status == ProjectStatus::kRunning)
    TRY(wallet_.RequireWalletPays(ctx, project_id));
  TRY_DB(Apply(ctx, *provider, instance, action));
  return {};
}

void InstanceService::Release(const Context& ctx, uint64_t project_id) const {
  const auto instance = Current(ctx, project_id);
  // A machine already recorded as terminated is not destroyed a second time.
  if (!instance || instance->status == InstanceStatus::kTerminated) return;
  const auto provider = ProviderOf(*instance);
  // A server entered by hand has no cloud machine to destroy, which is no failure here.
  if (!provider) return;
  if (const auto destroyed = Apply(ctx, **provider, *instance, Action::kTerminate); !destroyed) {
    trail_.Note(project_id, Step::kTerminateCvm, StepStatus::kFailed,
                "销毁 CVM 失败（已软删项目，将由 worker 重试）: " + destroyed.error().text());
  }
}

// The cloud id is tested as well as the provider, because without an id there is no machine to
// name to the cloud.
Result<const cloud::CloudProvider*> InstanceService::ProviderOf(const Instance& instance) const {
  if (instance.provider == model::Provider::kManual || instance.cloud_id.empty())
    return AppError(kErrInvalidRequest, "手动录入的实例不支持此操作");
  return clouds_.Find(instance.provider);
}

Result<void> InstanceService::Apply(const Context& ctx, const cloud::CloudProvider& provider,
                                    Instance instance, Action action) const {
  // What the cloud does must be recorded even when the user has left.
  const Context detached = ctx.Detached();
  TRY(provider.Perform(detached, action, {instance.cloud_id, instance.region}));

  const Effect effect = EffectOf(action);
  instance.status = effect.instance_status;
  instance.last_synced_at = clock_.Now();
  // The cloud has already acted, so a failed write is not reported as a failed action. Naming the
  // two columns keeps the rest of this possibly outdated copy from being written back.
  std::ignore = projects_.UpdateInstance(detached, instance, {"status", "last_synced_at"});
  if (!effect.project_status.empty())
    std::ignore = projects_.UpdateStatus(detached, instance.project_id, effect.project_status);
  return {};
}

}  // namespace loom::platform::service
