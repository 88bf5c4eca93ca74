#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/http/request.h"

// The project and user for which a request acts. They come from its verified signature, never from
// its path, query or body; a project that the client names must be the verified one.
namespace loom::corvane::handler {

inline constexpr Sentinel kErrNoProjectAttribution{"handler: 无服务端注入的 project_id 归属"};

// Empty when the request has none; "0" counts as none.
std::string VerifiedProjectID(const http::Request& request);
std::string VerifiedCompanyID(const http::Request& request);

// 0 when the request carries no user.
uint64_t GetUserID(const http::Request& request);

// The verified project, or code 2000.
Result<std::string> RequireProject(const http::Request& request);
// The same as a number. A project that is no number, or is 0, counts as none.
Result<uint64_t> RequireProjectNumber(const http::Request& request);
// `RequireProject` for routes that run model tools, where a refusal is logged.
Result<std::string> ToolScopeFromRequest(const http::Request& request);

// The verified project as a number, for handlers that word the failure themselves.
Result<uint64_t> ParseProjectID(const http::Request& request);

// The verified project, provided that `named` is the same number: code 2000 without a verified
// project, 3000 for another one.
Result<uint64_t> RequireSameProject(const http::Request& request, std::string_view named);
// The same for the optional numeric "project_id" of a body, where 0 names no project.
Result<uint64_t> RequireSameProjectIfNamed(const http::Request& request, uint64_t named);

// `RequireSameProject` of the required query parameter "project_id". When that is missing or no
// positive number, the error has no code (`error.app()` is null).
Result<uint64_t> GetProjectIDFromQuery(const http::Request& request);
// The same, giving the verified project's text. A missing parameter is code 1000, a malformed one
// 3000.
Result<std::string> GetProjectIDStr(const http::Request& request);

}  // namespace loom::corvane::handler
