#pragma once

#include "platform/model/project.h"
#include "platform/service/engine/corvane_client.h"

namespace loom::platform::service {

// The auto-ops configuration of one project on its engine. A write succeeds only when reading back
// shows that the engine took it.
class RemoteConfig {
 public:
  RemoteConfig(const CorvaneClient& client, EngineTarget target)
      : client_(client), target_(std::move(target)) {}

  // The AI budget only seeds the engine's: one that is set there, or cannot be read, is left alone.
  Result<void> WriteRuntime(const Context& ctx, std::string_view project_mode,
                            const model::ProjectBudget& budget) const;
  // `owner` is an operator such as "u17".
  Result<void> WriteOwner(const Context& ctx, std::string_view owner) const;
  // Nothing when it cannot be read.
  std::optional<Json> ReadBack(const Context& ctx) const;

 private:
  Result<http::ClientResponse> Put(const Context& ctx, std::string channel, const Json& body) const;
  Result<void> VerifyRuntime(const Context& ctx, const Json& sent) const;
  std::string Path() const;

  const CorvaneClient& client_;
  const EngineTarget target_;
};

}  // namespace loom::platform::service
