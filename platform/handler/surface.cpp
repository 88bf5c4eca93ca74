/*
 * Builds the platform's router and decides which authentication stands before each group of
 * routes. The constructor installs the global middleware, the health route and a fallback that
 * answers 404; ForwardUnmatched replaces that fallback with one that passes unserved API paths on.
 * The API groups derive from one shared group, so a middleware added there applies to them all.
 */
#include "platform/handler/surface.h"

#include <algorithm>
#include <utility>

#include "base/core/text.h"
#include "base/http/middleware.h"
#include "platform/handler/envelope.h"
#include "platform/middleware/hmac_auth.h"
#include "platform/middleware/user_auth.h"

namespace loom::platform::handler {
namespace {

constexpr std::string_view kApiPrefix = "/api/v1";
constexpr int kUnmatchedPathCode = 1404;
constexpr auto kCorsAllowHeaders =
    "Origin, Content-Type, Authorization, X-Request-Id, X-Company-ID, X-Project-ID";
constexpr std::string_view kBlockedForwardPaths[] = {
    "/api/v1/llm", "/api/v1/webhook", "/api/v1/edge/upload", "/api/v1/edge/register"};

// Matches whole path segments: "/api/v1/llm/models" is blocked because a '/' follows the 11
// matched characters, while "/api/v1/llmx" is not. Equality is tested first because an exact match
// has no character at that index.
bool IsBlockedForwardPath(std::string_view path) {
  return std::ranges::any_of(kBlockedForwardPaths, [path](std::string_view blocked) {
    return path.starts_with(blocked) && (path == blocked || path[blocked.size()] == '/');
  });
}

RouteGroups MakeGroups(const http::Routes& root, const http::Middleware& jwt_auth,
                       const http::Middleware& hmac_auth) {
  const http::Routes api = root.Group(kApiPrefix).With(middleware::CompanyContext());
  return {.api = api.With(jwt_auth),
          .public_api = api,
          .admin = api.Group("/admin").With(jwt_auth).With(middleware::RequireSuperAdmin()),
          .reports = api.With(hmac_auth),
          .user_root = root.With(jwt_auth)};
}

}  // namespace

http::Reply UnmatchedPath() {
  return http::EnvelopeReply(http::kStatusNotFound, kUnmatchedPathCode, "404 page not found");
}

// Members are initialised in the order the class declares them, and groups_ reads jwt_auth_ and
// router_, so it must stay declared after both.
Surface::Surface(const config::Config& config, const service::AuthService& auth,
                 const service::HMACCredentialStore& credentials, Clock& clock)
    : jwt_auth_(middleware::JWTAuth(auth)),
      router_(PlatformEnvelope()),
      groups_(MakeGroups(
          router_.Root(), jwt_auth_,
          middleware::HMACAuth(credentials, clock, config.platform_auth.replay_window))) {
  router_.Use(http::Recovery(http::EmptyReply(http::kStatusInternalServerError)));
  router_.Use(http::RequestID());
  router_.Use(http::Cors(config.cors.allow_origins, kCorsAllowHeaders));
  router_.Use(http::StructuredLogger());
  router_.MaskInLogs("/api/v1/public/shares/", ":token");
  router_.SetFallback([](http::Request&) { return UnmatchedPath(); });
  router_.Root().Get("/health", [](http::Request&) {
    return http::JsonReply(http::kStatusOk, {{"status", "ok"}});
  });
}

void Surface::ForwardUnmatched(http::Handler forward) {
  router_.SetFallback([this, forward = std::move(forward)](http::Request& request) {
    const std::string& path = request.path();
    // Tested before the login, so these paths give the same 404 with or without a token.
    if (!path.starts_with(kApiPrefix) || IsBlockedForwardPath(path)) return UnmatchedPath();
    // The fallback lies outside the groups, so the JWT check is put in front of `forward` by hand.
    // It is reached through the captured `this`, so the Surface must stay in place while the
    // router runs.
    return http::Next({&jwt_auth_, 1}, forward)(request);
  });
}

}  // namespace loom::platform::handler
