#pragma once

#include "platform/service/engine/grant_pusher.h"
#include "platform/service/engine/settings_pusher.h"

namespace loom::platform::service {

struct ProvisionInstanceRequest {
  std::string ip;
  int64_t ssh_port = 0;
  std::string spec;
  std::string region;
  int64_t corvane_port = 0;
  std::string hmac_secret;  // Never used: the platform makes every first secret.
};
JSON_FIELDS(ProvisionInstanceRequest, ip, ssh_port, spec, region, corvane_port, hmac_secret);

// An absent field is left as it is.
struct UpdateInstanceRequest {
  std::optional<std::string> ip;
  std::optional<int64_t> corvane_port;
  std::optional<int64_t> ssh_port;
};
JSON_FIELDS(UpdateInstanceRequest, ip, corvane_port, ssh_port);

// Writes the addresses that users give for their engines; every one passes the host guard. The
// caller has made sure that `user_id` administers the project's company. Thread-safe.
class InstanceRegistrar {
 public:
  InstanceRegistrar(const db::Database& db, const secrets::Encryptor& encryptor,
                    const HostGuard& guard, const ProvisionTrail& trail, const GrantPusher& grants,
                    const SettingsPusher& settings)
      : projects_(db),
        encryptor_(encryptor),
        guard_(guard),
        trail_(trail),
        grants_(grants),
        settings_(settings) {}

  // Leaves the project "provisioning", or "failed" when the server is refused.
  Result<model::Instance> ProvisionInstance(const Context& ctx, const model::Project& project,
                                            uint64_t user_id,
                                            const ProvisionInstanceRequest& request) const;

  // For a server entered together with its project. Problems go only into the project's log.
  // Tells whether the project is now "provisioning".
  bool RegisterAtCreation(const Context& ctx, uint64_t project_id, uint64_t user_id,
                          const ProvisionInstanceRequest& request) const;

  Result<model::Instance> UpdateInstanceConfig(const Context& ctx, model::Instance instance,
                                               uint64_t user_id,
                                               const UpdateInstanceRequest& request) const;

 private:
  // The row to insert, still without its secret.
  Result<model::Instance> Admit(uint64_t project_id, uint64_t user_id,
                                const ProvisionInstanceRequest& request) const;
  Result<void> GuardInstanceHost(const model::Instance& instance, uint64_t user_id) const;
  void Announce(const model::Instance& instance, uint64_t user_id, std::string_view trigger) const;

  repository::ProjectRepository projects_;
  const secrets::Encryptor& encryptor_;
  const HostGuard& guard_;
  const ProvisionTrail& trail_;
  const GrantPusher& grants_;
  const SettingsPusher& settings_;
};

}  // namespace loom::platform::service
