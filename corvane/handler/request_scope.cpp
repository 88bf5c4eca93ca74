/*
 * Answers which project, company and user a request belongs to. The ids come from the attribution
 * in the request's context; a project named in the query or path is only ever compared with it.
 * VerifiedProjectID is the base: ParseProjectID turns its text into a number, RequireProjectNumber
 * makes any failure of that an unauthorized error, and the RequireSameProject family adds the
 * comparison. Functions that return text hand back the verified id.
 */
#include "corvane/handler/request_scope.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/middleware/caller.h"

namespace loom::corvane::handler {
namespace {

constexpr auto kProjectRequired = "project_id is required";

// "0" stands for no scope, like an empty id, so " 0 " and "" both give "".
std::string ScopeOf(std::string_view id) {
  const std::string trimmed = Trim(id);
  return trimmed == "0" ? "" : trimmed;
}

// The query wins; the path parameter is used when the query has none.
std::string NamedProject(const http::Request& request) {
  return request.QueryOr("project_id", request.Param("project_id"));
}

}  // namespace

// The signature check writes the attribution from the very values that it verified.
std::string VerifiedProjectID(const http::Request& request) {
  return ScopeOf(llm::AttributionFrom(request.context()).project_id);
}

std::string VerifiedCompanyID(const http::Request& request) {
  return ScopeOf(llm::AttributionFrom(request.context()).company_id);
}

// Gives 0 when no user is attached to the request, so callers must not take 0 for a real user.
uint64_t GetUserID(const http::Request& request) {
  const auto* user = request.Get<middleware::UserID>();
  return user == nullptr ? 0 : user->value;
}

Result<std::string> RequireProject(const http::Request& request) {
  std::string project = VerifiedProjectID(request);
  if (project.empty()) return Fail(kErrUnauthorized);
  return project;
}

Result<uint64_t> RequireProjectNumber(const http::Request& request) {
  // A missing id and one that is no number end alike here; ParseProjectID keeps them apart for
  // callers who need to know.
  const uint64_t project = ParseProjectID(request).value_or(0);
  if (project == 0) return Fail(kErrUnauthorized);
  return project;
}

Result<std::string> ToolScopeFromRequest(const http::Request& request) {
  auto project = RequireProject(request);
  if (!project) {
    // Only adds a log entry; the failed result is still returned below, so the tool does not run
    // without a project.
    log::Warn(
        "ISSUE-W4-64 工具执行无项目归属：HTTP 工具执行取不到服务端项目归属，已按 fail-close 拒绝",
        {{"path", request.LogPath()}});
  }
  return project;
}

Result<uint64_t> ParseProjectID(const http::Request& request) {
  const std::string project = VerifiedProjectID(request);
  if (project.empty()) return Error(kErrNoProjectAttribution);
  if (const auto number = ParseUint(project)) return *number;
  return Errorf("invalid project_id: {}", project);
}

Result<uint64_t> RequireSameProject(const http::Request& request, std::string_view named) {
  const uint64_t project = TRY(RequireProjectNumber(request));
  // Text that does not parse gives an empty optional, which is unequal to any number, so it is
  // refused as forbidden too.
  if (ParseUint(named) != project) return Fail(kErrForbidden);
  return project;
}

Result<uint64_t> RequireSameProjectIfNamed(const http::Request& request, uint64_t named) {
  // 0 means that the caller named no project, and the verified one is then taken as it is.
  if (named == 0) return RequireProjectNumber(request);
  return RequireSameProject(request, std::to_string(named));
}

Result<uint64_t> GetProjectIDFromQuery(const http::Request& request) {
  const std::string named = NamedProject(request);
  if (named.empty()) return Error(kProjectRequired);
  // Told apart from a foreign project: "abc" or "0" is invalid, while a well-formed other number
  // is forbidden by the call below.
  if (ParseUint(named).value_or(0) == 0) return Errorf("invalid project_id: {}", named);
  return RequireSameProject(request, named);
}

Result<std::string> GetProjectIDStr(const http::Request& request) {
  const std::string named = NamedProject(request);
  if (named.empty()) return AppError(kErrInvalidRequest, kProjectRequired);
  TRY(RequireSameProject(request, named));
  return VerifiedProjectID(request);
}

}  // namespace loom::corvane::handler
