/*
 * Wires local hosting into the deploy pipeline and offers that one pipeline both to the HTTP
 * handler and, as tools, to models.
 */
#include "corvane/app/wiring/deployment.h"

#include <string>

#include "base/http/wire/url.h"
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/workspace.h"
#include "corvane/tools/deploy/deploy_tools.h"

namespace loom::corvane::wiring {

// Hosting gets an origin with a usable host: an empty host with port 8080 gives scheme http, host
// localhost, port 8080. The last argument passes the configured host on unchanged, even when it is
// empty.
Deployment::Deployment(Core& core, ModelAccess& models, Workspace& workspace, FeatureFlags& flags)
    : hosting(
          std::string(deploy::kWebRoot),
          http::Url{.scheme = "http",
                    .host = core.config.server.host.empty() ? "localhost" : core.config.server.host,
                    .port = std::to_string(core.config.server.port)}
              .Origin(),
          core.confinement, core.clock, core.config.server.host),
      pipeline(core.db, hosting, workspace.sandbox, core.clock, core.row_room),
      handler(pipeline, flags.service) {
  tools::RegisterDeployTools(models.tool_registry, pipeline);
}

}  // namespace loom::corvane::wiring
