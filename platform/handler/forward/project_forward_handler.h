#pragma once

#include "platform/handler/handler.h"
#include "platform/service/engine/corvane_client.h"
#include "platform/service/instance/project_access.h"
#include "platform/service/project/project_pauser.h"

namespace loom::platform::handler {

// The front door of every engine. It passes a user's request on to the project's engine with the
// user's identity signed into it, and with nothing that authenticates the user to the platform.
class ProjectForwardHandler {
 public:
  // `bound_project_id`, unless 0, is the project of requests that name none, and the only one that
  // the static engine serves.
  ProjectForwardHandler(const service::CorvaneClient& client,
                        const service::HMACCredentialStore& credentials,
                        const service::ProjectAccess& access, const service::ProjectPauser& pauser,
                        uint64_t bound_project_id);

  void BindRoutes(const RouteGroups& groups) const;

  // `target_path` is the decoded path on the engine.
  Result<Reply> Forward(Request& request, std::string_view target_path) const;

 private:
  // A project that the caller may reach, and its company where the check already read it.
  struct Reachable {
    uint64_t id = 0;
    std::optional<uint64_t> company_id;
  };

  Result<uint64_t> ResolveRouteProject(const Request& request) const;
  Result<Reachable> AuthorizedProject(const Request& request) const;
  http::Headers IdentityHeaders(const Request& request, const Reachable& project) const;
  std::optional<service::EngineTarget> ResolveInstanceTarget(const Context& ctx,
                                                             uint64_t project_id) const;

  Reply ForwardWithoutInstance(Request& request, uint64_t project_id,
                               service::EngineCall call) const;
  Reply Relay(Request& request, const service::EngineTarget& target, service::EngineCall call,
              std::string_view action) const;
  Reply RelayStream(Request& request, const service::EngineTarget& target,
                    service::EngineCall call) const;

  const service::CorvaneClient& client_;
  const service::HMACCredentialStore& credentials_;
  const service::ProjectAccess& access_;
  const service::ProjectPauser& pauser_;
  const uint64_t bound_project_id_;
};

}  // namespace loom::platform::handler
