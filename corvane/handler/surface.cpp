/*
 * Assembles the HTTP surface: one router, the global middleware, the static web files and the
 * route groups to which handlers attach. The groups differ in what they demand of a caller, from
 * nothing to a project signature or the host's secret.
 */
#include "corvane/handler/surface.h"

#include "base/http/middleware.h"
#include "base/http/static_files.h"
#include "corvane/handler/envelope.h"
#include "corvane/middleware/caller.h"
#include "corvane/middleware/hmac_auth.h"
#include "corvane/middleware/host_admin_auth.h"

namespace loom::corvane::handler {
namespace {

constexpr auto kCorsAllowHeaders =
    "Origin, Content-Type, Authorization, X-Request-Id, X-Project-ID, X-Timestamp, X-Signature";

RouteGroups MakeGroups(const http::Routes& root, const http::Middleware& project_auth,
                       const http::Middleware& host_admin_auth) {
  const http::Routes api = root.Group("/api/v1");
  // The user is injected behind project authentication, so handlers in this group see a user only
  // on requests that passed it.
  return {.api = api.With(project_auth).With(middleware::InjectUserID()),
          .public_api = api,
          .host_admin = api.Group("/instance").With(host_admin_auth),
          .public_root = root,
          .signed_root = root.With(project_auth)};
}

// Not the envelope: callers know this shape.
http::Reply CrashReply() {
  return http::JsonReply(
      http::kStatusInternalServerError,
      {{"code", http::kStatusInternalServerError}, {"msg", "internal server error"}});
}

void BindWebFiles(const http::Routes& root, const std::filesystem::path& web_root) {
  http::BindFile(root, "/", web_root / "index.html");
  http::BindDirectory(root, "/web", web_root);
  http::BindDirectory(root, "/public/projects", web_root / "projects");
}

}  // namespace

Surface::Surface(const SurfaceOptions& options, middleware::ProjectGrantResolver& grants,
                 Clock& clock)
    : replays_(clock, options.replay_window),
      router_(EngineEnvelope(options.shown_from)),
      groups_(MakeGroups(router_.Root(), middleware::HMACAuthWithGrants(grants, replays_),
                         middleware::HostAdminAuth(options.host_secret, replays_))) {
  router_.MaskInLogs("/api/v1/public/shares/", ":token");
  router_.Use(http::Recovery(CrashReply()));
  router_.Use(http::RequestID());
  router_.Use(http::Cors(options.allow_origins, kCorsAllowHeaders));
  // The logger is innermost: preflights that Cors answers, and crashes that unwind to Recovery,
  // leave no request record.
  router_.Use(http::StructuredLogger());
  BindWebFiles(groups_.public_root, options.web_root);
}

}  // namespace loom::corvane::handler
