#pragma once

#include "platform/service/credentials/credential_store.h"
#include "platform/service/engine/corvane_client.h"

namespace loom::platform::service {

// Pauses the auto-ops loops of projects on their engines, through the pause route that a user's
// pause of a loop takes: the running round ends, and no new one starts until the loop is resumed
// there. Each pause is one attempt. Thread-safe.
class RemoteLoop {
 public:
  // `client` is null while forwarding is off; then every pause fails.
  RemoteLoop(const CorvaneClient* client, const HMACCredentialStore& credentials)
      : client_(client), credentials_(credentials) {}

  // `reason` is what the engine records against the project's running tasks.
  Result<void> Pause(const Context& ctx, uint64_t project_id, std::string_view reason) const;
  // Whether the project's loop runs on its engine and is not paused there.
  Result<bool> IsRunning(const Context& ctx, uint64_t project_id) const;

 private:
  Result<EngineTarget> TargetOf(const Context& ctx, uint64_t project_id) const;

  const CorvaneClient* client_;
  const HMACCredentialStore& credentials_;
};

}  // namespace loom::platform::service
