/*
 * Turns the requests for sign-up, login, token renewal and logout into calls of the auth service.
 * The four of them share one limit per address, whereas the question who is logged in sits in
 * another route group, without that limit. Passwords are checked as text before the service sees
 * them, and refresh tokens are trimmed first.
 */
#include "platform/handler/auth/auth_handler.h"

#include "base/core/text.h"
#include "platform/middleware/ip_rate_limit.h"

namespace loom::platform::handler {
namespace {

constexpr Duration kAttemptWindow = 60s;
// Ten attempts pass within 60 seconds; the eleventh is refused.
constexpr int64_t kAttemptsPerWindow = 10;

struct RefreshRequest {
  std::string refresh_token;
};
JSON_FIELDS(RefreshRequest, refresh_token);

// Without white space at its ends, cut in place: a long token is not copied again.
Result<std::string> RefreshTokenOf(Request& request) {
  std::string token =
      TRY(request.Bind<RefreshRequest>(Required(&RefreshRequest::refresh_token))).refresh_token;
  // The token is a string of its own by now, so the body can go; nothing may read it after this.
  request.ReleaseBody();
  const std::string_view kept = TrimmedView(token);
  // The offset must be taken before the token changes, since the view points into it. For " ab\n"
  // the view starts at 1 with length 2: resizing to 3 leaves " ab", and erasing 1 leaves "ab". A
  // blank token ends up empty.
  const size_t from = kept.empty() ? 0 : kept.data() - token.data();
  token.resize(from + kept.size());
  token.erase(0, from);
  return token;
}

Reply Me(Request& request) {
  const auto caller = middleware::CallerOf(request.context());
  return Ok({{"user_id", caller.user_id},
             {"is_super_admin", caller.is_super_admin},
             {"email", caller.email},
             {"name", caller.name}});
}

}  // namespace

void AuthHandler::BindRoutes(const RouteGroups& groups) const {
  // One limiter for all four routes, so a login and a registration count together.
  const auto limit = middleware::IPRateLimit(clock_, kAttemptWindow, kAttemptsPerWindow);
  const auto routes = groups.public_api.With(limit).Group("/auth", this);
  routes.Post("/register", &AuthHandler::Register);
  routes.Post("/login", &AuthHandler::Login);
  routes.Post("/refresh", &AuthHandler::Refresh);
  routes.Post("/logout", &AuthHandler::Logout);
  groups.api.Get("/auth/me", Me);
}

Result<Reply> AuthHandler::Register(Request& request) const {
  using Body = service::RegisterRequest;
  const auto body = TRY(request.Bind<Body>(Required(&Body::email, &Body::password, &Body::name),
                                           Email(&Body::email), Min(&Body::password, 6),
                                           Max(&Body::password, 64), Max(&Body::name, 64)));
  TRY(CheckPasswordText(request, body.password));
  const auto user = TRY(auth_.Register(request.context(), body));
  // The fields are listed one by one, so that whatever else the user's record holds stays out of
  // the answer.
  return Ok({{"id", user.id},
             {"email", user.email},
             {"name", user.name},
             {"status", user.status},
             {"created_at", user.created_at}});
}

Result<Reply> AuthHandler::Login(Request& request) const {
  using Body = service::LoginRequest;
  // No length bounds as in Register: a password of five characters goes on to the service and
  // fails there like any wrong one.
  const auto body =
      TRY(request.Bind<Body>(Required(&Body::email, &Body::password), Email(&Body::email)));
  TRY(CheckPasswordText(request, body.password));
  return Ok(TRY(auth_.Login(request.context(), body)));
}

Result<Reply> AuthHandler::Refresh(Request& request) const {
  const std::string token = TRY(RefreshTokenOf(request));
  return Ok(TRY(auth_.RefreshToken(request.context(), token)));
}

Result<Reply> AuthHandler::Logout(Request& request) const {
  const std::string token = TRY(RefreshTokenOf(request));
  TRY(auth_.Logout(request.context(), token));
  return OkWithMsg("已登出");
}

}  // namespace loom::platform::handler
