#pragma once

#include "platform/repository/projects.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

using model::StepStatus;

// The steps of a project's provisioning log.
struct Step {
  static constexpr auto kAutoProvision = "auto_provision";
  static constexpr auto kManualProvision = "manual_provision";
  static constexpr auto kInstanceRegistered = "instance_registered";
  static constexpr auto kHostTrusted = "instance_host_trusted";
  static constexpr auto kSecretRotated = "hmac_secret_rotated";
  static constexpr auto kHealthCheck = "health_check";
  static constexpr auto kSelfCheck = "execution_plane_selfcheck";
  static constexpr auto kConfigPush = "config_push";
  static constexpr auto kGrantPush = "grant_push";
  static constexpr auto kOwnerPush = "owner_push";
  static constexpr auto kCreateCvm = "create_cvm";
  static constexpr auto kWaitIp = "wait_ip";
  static constexpr auto kSshDeploy = "ssh_deploy";
  static constexpr auto kDestroyCvm = "destroy_cvm";
  static constexpr auto kTerminateCvm = "terminate_cvm";
  static constexpr auto kPanic = "panic";
  static constexpr auto kBalanceSuspend = "balance_suspend";
};

// What caused a push into an engine, as the log names it.
struct Trigger {
  static constexpr auto kCreate = "create";
  static constexpr auto kManualProvision = "manual_provision";
  static constexpr auto kProvision = "provision";
  static constexpr auto kCvmProvision = "cvm_provision";
  static constexpr auto kConfirmProvision = "confirm_provision";
  static constexpr auto kSetInstanceSecret = "set_instance_secret";
  static constexpr auto kUpdateInstanceConfig = "update_instance_config";
  static constexpr auto kTransferOwnership = "transfer_ownership";
  static constexpr auto kManual = "manual";
};

// Appends to the projects' provisioning logs. Thread-safe.
class ProvisionTrail {
 public:
  // A line counts to what the owner of the project's company keeps (`storage`).
  ProvisionTrail(const db::Database& db, const UserStorage& storage)
      : projects_(db), storage_(storage) {}

  // Takes any text, outlasts the caller's context and never fails the operation that it records.
  // A line that would take the owner past chat.max_user_bytes is not kept.
  void Note(uint64_t project_id, std::string_view step, std::string_view status,
            std::string_view message) const;

 private:
  repository::ProjectRepository projects_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
