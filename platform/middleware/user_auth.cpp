/*
 * Each middleware here reads something from the request, stores a typed value in its context and
 * calls the next step, or returns an error and so ends the chain. JWTAuth stores the Caller that
 * RequireSuperAdmin checks, and CompanyContext stores the company named in the header.
 */
#include "platform/middleware/user_auth.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "platform/errors/errors.h"
#include "protocol/identity.h"

namespace loom::platform::middleware {
namespace {

using http::Next, http::Reply, http::Request;

// The context is read by type, so a type of its own keeps this id apart from other numbers.
struct NamedCompany {
  uint64_t id;
};

// A browser's WebSocket cannot send a header, hence the query.
std::string TokenOf(const Request& request) {
  constexpr std::string_view kScheme = "Bearer ";
  const std::string header = request.Header("Authorization");
  // Another scheme, or "Bearer " with only blanks behind it, leaves this empty and the query
  // decides.
  const std::string bearer = header.starts_with(kScheme) ? Trim(TrimPrefix(header, kScheme)) : "";
  return FirstNonEmpty({bearer, request.Query("token")});
}

}  // namespace

Caller CallerOf(const Context& ctx) {
  const auto* caller = ctx.Get<Caller>();
  return caller == nullptr ? Caller() : *caller;
}

http::Middleware JWTAuth(const service::AuthService& auth) {
  return [&auth](Request& request, const Next& next) -> Result<Reply> {
    const std::string token = TokenOf(request);
    if (token.empty()) return Fail(kErrUnauthorized);
    const auto claims = TRY_OR(auth.ParseAccessToken(token), Fail(kErrInvalidToken, error));
    // The account is checked on each request, so a user who is no longer active is refused even
    // while the token is valid.
    const auto user = TRY(auth.AssertActiveUser(request.context(), claims.user_id));
    request.Set(Caller{user.id, claims.email, claims.name, user.is_super_admin});
    return next(request);
  };
}

http::Middleware RequireSuperAdmin() {
  return [](Request& request, const Next& next) -> Result<Reply> {
    // Where JWTAuth did not run, the default Caller has no rights and is refused.
    if (!CallerOf(request.context()).is_super_admin) return Fail(kErrForbidden);
    return next(request);
  };
}

http::Middleware CompanyContext() {
  return [](Request& request, const Next& next) -> Result<Reply> {
    const std::string header = request.Header(protocol::kHeaderCompanyID);
    if (header.empty()) return next(request);
    const auto id = ParseUint(header);
    if (!id) return AppError(kErrInvalidRequest, "X-Company-ID 格式无效");
    request.Set(NamedCompany{*id});
    return next(request);
  };
}

std::optional<uint64_t> NamedCompanyOf(const Context& ctx) {
  const auto* company = ctx.Get<NamedCompany>();
  return company == nullptr ? std::nullopt : std::optional(company->id);
}

}  // namespace loom::platform::middleware
