/*
 * Brings up a project's engine on a new machine in four steps: order the machine, wait for its
 * address, run the deploy script over SSH, and wait for a healthy answer. Each step fills in
 * instance_ for the next, and RollBack reads there what has to be destroyed. step_ names the step
 * under which progress and failure are reported. Run decides at the end between going live and
 * rolling back.
 */
#include "platform/service/provision/provision_run.h"

#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "platform/service/instance/provision_claim.h"
#include "platform/service/provision/deploy_script.h"

namespace loom::platform::service {
namespace {

using model::InstanceStatus, model::ProjectStatus;

constexpr Duration kSshPortTimeout = 5min;
// With the pauses between them, 30 attempts take at least 150 seconds when each fails at once, and
// about 300 when each uses up its timeout.
constexpr int kHealthAttempts = 30;
constexpr Duration kHealthTimeout = 5s;
constexpr Duration kHealthInterval = 5s;
constexpr Duration kTerminateTimeout = 30s;

// Shown to browsers, but not kept in the project's log.
constexpr auto kStepDeployOutput = "ssh_deploy_log";
constexpr auto kStepDone = "done";

}  // namespace

void ProvisionRun::Run(const Context& ctx) {
  // A crash in a step comes back as an error, so that the machine is rolled back after it too.
  const auto outcome = GuardCrash([&] { return RunSteps(ctx); });
  if (outcome) return GoLive(ctx);
  // A run that was cancelled ends here: it neither destroys the machine nor marks the project
  // failed.
  if (ctx.Done()) return;

  // A crash is noted under a step of its own and only in the log; an ordinary failure also goes to
  // the browsers, under the step that it ended.
  if (outcome.error().Is(kErrCrashed)) {
    log::Error("provision orchestrator panic recovered",
               {{"project_id", project_id()}, {"panic", outcome.error()}});
    kit_.trail.Note(project_id(), Step::kPanic, StepStatus::kFailed,
                    "开通流程异常终止: " + outcome.error().text());
  } else {
    Emit(ctx, StepStatus::kFailed, outcome.error().text());
  }
  // RollBack changes step_, so the failure must have been reported before. The status comes last,
  // so that the project does not show as failed while its machine is still being destroyed.
  RollBack(ctx);
  std::ignore = kit_.projects.UpdateStatus(ctx, project_id(), ProjectStatus::kFailed);
}

Result<void> ProvisionRun::RunSteps(const Context& ctx) {
  TRY(CreateMachine(ctx));
  TRY(AwaitAddress(ctx));
  TRY(Deploy(ctx));
  return AwaitHealth(ctx);
}

Result<void> ProvisionRun::CreateMachine(const Context& ctx) {
  Begin(ctx, Step::kCreateCvm, "调用云厂商创建实例");
  const auto created =
      TRY(provider_.CreateInstance(ctx, {.region = instance_.region,
                                         .zone = instance_.zone,
                                         .spec = instance_.spec,
                                         .image_id = instance_.image_id,
                                         .name = fmt::format("qv-proj-{}", project_id()),
                                         .password = password_}));
  // Set before anything else can fail: RollBack goes by this id. If the encryption below fails,
  // the machine is still destroyed.
  instance_.cloud_id = created.machine.cloud_id;
  // The provider's answer replaces the region and zone that were asked for.
  instance_.region = created.machine.region;
  instance_.zone = created.zone;
  instance_.hmac_secret_enc =
      TRY(kit_.encryptor.Encrypt(GenerateHMACSecret()), "加密 HMAC 密钥失败");
  instance_.corvane_port = kit_.engine_port;
  instance_.last_synced_at = kit_.clock.Now();
  // Detached, so that a cancelled run still leaves a record of a machine that exists.
  TRY(kit_.projects.CreateInstance(ctx.Detached(), instance_), "保存实例记录失败");
  Emit(ctx, StepStatus::kSuccess, fmt::format("实例 {} 已创建", instance_.cloud_id));
  return {};
}

Result<void> ProvisionRun::AwaitAddress(const Context& ctx) {
  Begin(ctx, Step::kWaitIp, "等待实例分配公网 IP");
  const auto addresses =
      TRY(provider_.WaitForInstanceReady(ctx, machine(), kit_.config.cvm_ready_timeout));
  instance_.ip = addresses.ip;
  instance_.inner_ip = addresses.inner_ip;
  instance_.status = InstanceStatus::kRunning;
  instance_.last_synced_at = kit_.clock.Now();
  // Only the named columns are written. A failure is passed over because the later steps read the
  // address from instance_, not from the row.
  std::ignore =
      kit_.projects.UpdateInstance(ctx, instance_, {"ip", "inner_ip", "status", "last_synced_at"});
  Emit(ctx, StepStatus::kSuccess, "公网 IP: " + instance_.ip);
  return {};
}

Result<void> ProvisionRun::Deploy(const Context& ctx) {
  Begin(ctx, Step::kSshDeploy, "通过 SSH 执行部署脚本");
  const ssh::Login login{instance_.ip, instance_.ssh_port, kit_.config.default_user, password_};
  // A machine that has its address may still be starting up and not yet accept SSH.
  TRY(kit_.ssh.WaitForPort(ctx, login, kSshPortTimeout), "SSH 端口不可达");

  // The run keeps only the project's id, so the script gets the name as it is now, after the
  // waiting.
  const auto project = TRY(kit_.projects.FindByID(ctx, project_id()), "查询项目失败");
  if (ResolveDeployRepo().url.empty())
    return Errorf("未配置部署代码仓库地址（deploy.repo_url），无法拉取代码");
  const std::string script = GenerateDeployScript(project, kit_.credentials.Of(instance_),
                                                  instance_.ssh_port, kit_.clock.Now());
  // Each line of output goes straight to the notifier, past Emit, which would also write it to the
  // log.
  const auto show = [&](std::string_view line) {
    kit_.notifier.Notify(ctx, project_id(), kStepDeployOutput, StepStatus::kRunning, line);
  };
  // This timeout covers the script alone; the wait for the port has its own.
  TRY(kit_.ssh.RunScript(ctx.WithTimeout(kit_.config.deploy_timeout), login, script, show),
      "部署脚本执行失败");
  Emit(ctx, StepStatus::kSuccess, "部署脚本执行完成");
  return {};
}

Result<void> ProvisionRun::AwaitHealth(const Context& ctx) {
  Begin(ctx, Step::kHealthCheck, "等待项目服务器健康检查通过");
  const std::string url = EngineUrl(instance_.ip, instance_.corvane_port) + "/health";
  // Asks the engine directly, without a proxy, and follows no redirect, so that only its own
  // answer counts.
  const http::Client client(
      {.timeout = kHealthTimeout, .max_redirects = 0, .ignore_environment_proxy = true});
  for (int attempt = 0; attempt < kHealthAttempts; ++attempt) {
    // A refused connection or an error status only means not ready yet, and the next attempt
    // follows after the pause.
    if (const auto answer = client.Open(ctx, http::GetRequest(url)); answer && answer->ok()) {
      Emit(ctx, StepStatus::kSuccess, "项目服务器就绪");
      return {};
    }
    TRY(kit_.clock.Sleep(ctx, kHealthInterval));
  }
  return Errorf("健康检查超时: {}", url);
}

// The engine is already up, so a failure to store the status does not take the machine down again.
// The final message goes to browsers only.
void ProvisionRun::GoLive(const Context& ctx) const {
  std::ignore = kit_.projects.UpdateStatus(ctx, project_id(), ProjectStatus::kRunning);
  kit_.settings.PushOwner(project_id(), Trigger::kCvmProvision);
  kit_.settings.PushRuntimeConfig(ctx, project_id());
  kit_.notifier.Notify(ctx, project_id(), kStepDone, StepStatus::kSuccess, "项目已上线");
}

void ProvisionRun::RollBack(const Context& ctx) {
  // Without a cloud id no machine is known, so there is nothing to destroy.
  if (instance_.cloud_id.empty()) return;
  step_ = Step::kDestroyCvm;
  // A provider that never answers must not hold the run.
  const auto destroyed = provider_.Perform(ctx.WithTimeout(kTerminateTimeout, kit_.clock),
                                           cloud::Action::kTerminate, machine());
  // The text names the cloud id in both cases, so that a machine that is left over can be found.
  if (destroyed) {
    Emit(ctx, StepStatus::kSuccess, "已回滚云资源 " + instance_.cloud_id);
  } else {
    Emit(ctx, StepStatus::kFailed,
         fmt::format("开通失败后销毁 CVM {} 失败（待重试销毁）: {}", instance_.cloud_id,
                     destroyed.error()));
  }
  instance_.status = destroyed ? InstanceStatus::kTerminated : InstanceStatus::kFailed;
  // An id of 0 means that the row was never stored, as when encrypting the secret failed; then
  // there is nothing to update.
  if (instance_.id != 0) std::ignore = kit_.projects.UpdateInstance(ctx, instance_, {"status"});
}

// Called before a step does any work, so that an error from it is reported under the right name.
void ProvisionRun::Begin(const Context& ctx, std::string_view step, std::string_view message) {
  step_ = step;
  Emit(ctx, StepStatus::kRunning, message);
}

void ProvisionRun::Emit(const Context& ctx, std::string_view status,
                        std::string_view message) const {
  log::Info(message, {{"project_id", project_id()}, {"step", step_}, {"status", status}});
  kit_.notifier.Notify(ctx, project_id(), step_, status, message);
  kit_.trail.Note(project_id(), step_, status, message);
}

}  // namespace loom::platform::service
