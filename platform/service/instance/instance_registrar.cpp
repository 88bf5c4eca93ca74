/*
 * Takes in the server addresses that users enter, at provisioning, at project creation or as a
 * later change. The first two build their row in Admit, give it a generated and encrypted secret,
 * insert it and then call Announce. Provisioning must first claim the project and hands failures
 * to the caller, while creation makes no claim and turns failures into log notes. A change
 * validates the new address and writes just the columns it touches. On each path the row is
 * written before anything is pushed, and a failed push does not take it back.
 */
#include "platform/service/instance/instance_registrar.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"
#include "platform/service/engine/address_class.h"
#include "platform/service/instance/provision_claim.h"

namespace loom::platform::service {
namespace {

using model::Instance;

// An absent port passes, but a zero does not: 65535 is accepted, 0 and 65536 are refused. Callers
// that let zero mean "use the default" must therefore replace it before they call this.
Result<void> CheckPorts(std::optional<int64_t> ssh_port, std::optional<int64_t> engine_port) {
  const auto invalid = [](std::optional<int64_t> port) {
    return port && (*port < 1 || *port > 65535);
  };
  if (invalid(ssh_port)) return AppError(kErrValidation, "SSH 端口需在 1-65535 范围内");
  if (invalid(engine_port)) return AppError(kErrValidation, "项目服务器端口需在 1-65535 范围内");
  return {};
}

// Treats zero and negative numbers as "not given". Too large a number comes through unchanged and
// is left to CheckPorts.
int64_t PositiveOr(int64_t port, int64_t fallback) { return port > 0 ? port : fallback; }

// A name may keep its final dot; an address with one could never be reached.
std::string StoredHost(std::string_view entered) {
  const std::string host = NormalizeHost(entered);
  return ClassifyAddress(host) ? host : Trim(entered);
}

}  // namespace

// The secret is tested and the status checked before the claim, so that a request refused for
// either reason leaves the project's status as it was. The status comes from the caller's copy of
// the project and may be out of date; the claim is what decides between simultaneous requests.
Result<Instance> InstanceRegistrar::ProvisionInstance(
    const Context& ctx, const model::Project& project, uint64_t user_id,
    const ProvisionInstanceRequest& request) const {
  if (!IsBlank(request.hmac_secret)) {
    trail_.Note(project.id, Step::kInstanceRegistered, StepStatus::kRejected,
                fmt::format("拒绝请求指定 HMAC 密钥（复评 N-44，密钥一律服务端生成），操作用户 {}",
                            user_id));
    return AppError(
        kErrInvalidRequest,
        "实例 HMAC 密钥由服务端生成，不支持请求指定；如需自定义请在开通后通过实例密钥界面重设");
  }
  TRY(RequireProvisionable(project));
  TRY(ClaimForProvision(ctx, projects_, project.id));

  // From here on the project is claimed, so the writes must not be cut short when the caller
  // leaves, or it would stay "provisioning" without an instance.
  const Context claimed = ctx.Detached();
  // Each early return below marks the project failed, a status from which RequireProvisionable
  // lets the user try again. It is set up after the claim, because a request that lost the race
  // must not fail the project of the one that won.
  ScopeExit release([&] {
    std::ignore = projects_.UpdateStatus(claimed, project.id, model::ProjectStatus::kFailed);
  });
  Instance instance = TRY(Admit(project.id, user_id, request));
  instance.hmac_secret_enc = TRY_DB(encryptor_.Encrypt(GenerateHMACSecret()));
  TRY_DB(projects_.CreateInstance(claimed, instance));
  // Once the row exists the project must stay "provisioning", whatever becomes of the pushes.
  release.Dismiss();

  Announce(instance, user_id, Trigger::kProvision);
  return instance;
}

bool InstanceRegistrar::RegisterAtCreation(const Context& ctx, uint64_t project_id,
                                           uint64_t user_id,
                                           const ProvisionInstanceRequest& request) const {
  // Serves as the way out for each TRY_OR below: it notes the problem and yields the false that is
  // returned, so that creating the project goes on without a server.
  const auto give_up = [&](std::string_view status, std::string_view what, const Error& error) {
    trail_.Note(project_id, Step::kManualProvision, status, fmt::format("{}: {}", what, error));
    return false;
  };
  Instance instance = TRY_OR(Admit(project_id, user_id, request),
                             give_up(StepStatus::kRejected, "创建项目时未录入服务器地址", error));
  // Unlike ProvisionInstance, which refuses such a request, this drops the given secret with a
  // warning and carries on with a generated one.
  if (!request.hmac_secret.empty()) {
    trail_.Note(
        project_id, Step::kManualProvision, StepStatus::kWarning,
        fmt::format(
            "创建项目时请求自带 HMAC 密钥已被忽略（复评 N-44，密钥服务端生成），操作用户 {}",
            user_id));
  }
  instance.hmac_secret_enc = TRY_OR(encryptor_.Encrypt(GenerateHMACSecret()),
                                    give_up(StepStatus::kFailed, "加密 HMAC 密钥失败", error));
  TRY_OR(projects_.CreateInstance(ctx, instance),
         give_up(StepStatus::kFailed, "创建项目时手动录入服务器失败", error));

  Announce(instance, user_id, Trigger::kManualProvision);
  // False at this point means that the status write failed; the row has already been inserted and
  // announced.
  return projects_.UpdateStatus(ctx, project_id, model::ProjectStatus::kProvisioning).has_value();
}

Result<Instance> InstanceRegistrar::UpdateInstanceConfig(
    const Context& ctx, Instance instance, uint64_t user_id,
    const UpdateInstanceRequest& request) const {
  db::Database::ColumnNames changed;
  const bool moves = request.ip || request.corvane_port;
  if (moves) {
    // The port asked for wins, then the stored one, then the default. With 9000 stored, a request
    // for 9100 gives 9100 and a request with just a new address keeps 9000.
    instance.corvane_port =
        PositiveOr(request.corvane_port.value_or(0),
                   PositiveOr(instance.corvane_port, model::kDefaultCorvanePort));
    // Judged as given first, so that an address that the guard refuses is not copied on.
    if (request.ip) TRY(guard_.Validate(*request.ip, instance.corvane_port));
    if (request.ip) instance.ip = StoredHost(*request.ip);
    // Judges the pair as it will be stored. This is also the check that covers a change of port
    // alone, where the stored address meets a port it was not validated with.
    TRY(GuardInstanceHost(instance, user_id));
    // Both, so that two simultaneous changes cannot add up to a pair that the guard never saw.
    changed = {"ip", "corvane_port"};
  }
  // Looks at the request, not at the merged row: an explicit engine port of 0 was replaced by a
  // fallback above, yet is refused here. The instance is a local copy, so a refusal changes no
  // row.
  TRY(CheckPorts(request.ssh_port, request.corvane_port));
  if (request.ssh_port) {
    instance.ssh_port = *request.ssh_port;
    changed.push_back("ssh_port");
  }
  // A request without fields writes nothing, but the owner is still pushed below.
  if (!changed.empty()) TRY_DB(projects_.UpdateInstance(ctx, instance, changed));

  // The grant is sent again when the engine's address or port was given; a new SSH port does not
  // call for it.
  if (moves)
    std::ignore =
        grants_.PushGrantLogged(instance.project_id, user_id, Trigger::kUpdateInstanceConfig);
  settings_.PushOwner(instance.project_id, Trigger::kUpdateInstanceConfig);
  return instance;
}

// The two ports are defaulted differently. A negative engine port becomes the default, whereas for
// SSH just 0 does, so that -1 is refused by CheckPorts at the end. An engine port of 70000 passes
// PositiveOr and is caught there too, unless the guard has refused it before.
Result<Instance> InstanceRegistrar::Admit(uint64_t project_id, uint64_t user_id,
                                          const ProvisionInstanceRequest& request) const {
  // Judged as given first, so that an address that the guard refuses is not copied on.
  TRY(guard_.Validate(request.ip, PositiveOr(request.corvane_port, model::kDefaultCorvanePort)));
  Instance instance{.project_id = project_id,
                    .provider = model::Provider::kManual,
                    .ip = StoredHost(request.ip),
                    .ssh_port = request.ssh_port == 0 ? model::kDefaultSSHPort : request.ssh_port,
                    .spec = request.spec,
                    .status = model::InstanceStatus::kRunning,
                    .region = request.region,
                    .corvane_port = PositiveOr(request.corvane_port, model::kDefaultCorvanePort)};
  TRY(GuardInstanceHost(instance, user_id));
  TRY(CheckPorts(instance.ssh_port, instance.corvane_port));
  return instance;
}

Result<void> InstanceRegistrar::GuardInstanceHost(const Instance& instance,
                                                  uint64_t user_id) const {
  TRY(guard_.Validate(instance.ip, instance.corvane_port));
  // An address that passed by an exception of the deployer's leaves a trace with the operator's
  // id, in the server log and in the project's. This happens before the row is written, so a trace
  // does not prove that the address was stored.
  if (!guard_.IsTrusted(instance.ip, instance.corvane_port)) return {};

  const std::string host_port =
      fmt::format("{}:{}", NormalizeHost(instance.ip), instance.corvane_port);
  log::Warn("instance host 经 FIX-012 受信例外放行（SSRF 闸默认拒绝清单被部署者白名单精确覆盖）",
            {{"project_id", instance.project_id}, {"operator", user_id}, {"host_port", host_port}});
  trail_.Note(
      instance.project_id, Step::kHostTrusted, StepStatus::kWarning,
      fmt::format("受信例外放行 {}，操作人 u{}，项目 {}", host_port, user_id, instance.project_id));
  return {};
}

void InstanceRegistrar::Announce(const Instance& instance, uint64_t user_id,
                                 std::string_view trigger) const {
  trail_.Note(instance.project_id, Step::kInstanceRegistered, StepStatus::kSuccess,
              fmt::format("手动录入服务器 {}:{}", instance.ip, instance.ssh_port));
  // The result is dropped because the registration stands even if the engine could not be told.
  std::ignore = grants_.PushGrantLogged(instance.project_id, user_id, trigger);
  settings_.PushOwner(instance.project_id, trigger);
}

}  // namespace loom::platform::service
