// The steps that establish for whom a browser's request acts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/http/router.h"
#include "platform/service/auth/auth_service.h"

namespace loom::platform::middleware {

// The logged-in user. It travels in the request's context.
struct Caller {
  uint64_t user_id = 0;
  std::string email;
  std::string name;
  bool is_super_admin = false;  // As stored now, not as the token claims.
};

// The user that JWTAuth admitted; one with id 0 and no rights where it did not run.
Caller CallerOf(const Context& ctx);

// Admits an access token, from the "Authorization" header or the query, whose user is active.
http::Middleware JWTAuth(const service::AuthService& auth);

// Stands after JWTAuth.
http::Middleware RequireSuperAdmin();

// Reads "X-Company-ID". It only parses: whether the user belongs there is the handler's question.
http::Middleware CompanyContext();
std::optional<uint64_t> NamedCompanyOf(const Context& ctx);

}  // namespace loom::platform::middleware
