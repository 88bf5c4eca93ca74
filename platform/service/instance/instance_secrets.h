#pragma once

#include "platform/service/engine/grant_pusher.h"
#include "platform/service/engine/settings_pusher.h"

namespace loom::platform::service {

// "****" and, of a longer secret, its last four characters.
std::string MaskSecret(std::string_view secret);

// The secret that an instance shares with the platform. The caller has made sure that the user
// administers the project's company. Thread-safe.
class InstanceSecrets {
 public:
  InstanceSecrets(const db::Database& db, const secrets::Encryptor& encryptor,
                  const ProvisionTrail& trail, const GrantPusher& grants,
                  const SettingsPusher& settings)
      : projects_(db), encryptor_(encryptor), trail_(trail), grants_(grants), settings_(settings) {}

  Result<std::string> GetInstanceSecret(const model::Instance& instance) const;
  // Gives the new secret, which is generated when `secret` is empty. It holds at once, also for an
  // engine that has not been told.
  Result<std::string> SetInstanceSecret(const Context& ctx, model::Instance instance,
                                        uint64_t user_id, std::string secret) const;
  // Sends the present secret to the multi-project host again.
  Result<void> GrantPush(uint64_t project_id, uint64_t user_id) const;

 private:
  void NoteRotation(uint64_t project_id, bool push_failed) const;

  repository::ProjectRepository projects_;
  const secrets::Encryptor& encryptor_;
  const ProvisionTrail& trail_;
  const GrantPusher& grants_;
  const SettingsPusher& settings_;
};

}  // namespace loom::platform::service
