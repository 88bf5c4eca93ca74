/*
 * Gives the signature checks one way to log a failure together with the request's path and turn it
 * into an error.
 */
#include "corvane/middleware/refusal.h"

#include "corvane/errors/errors.h"

namespace loom::corvane::middleware {

Error Refusal(const http::Request& request, int code, std::string_view reason,
              std::vector<log::Field> fields, log::Caller caller) {
  fields.emplace_back("path", request.LogPath());
  log::Write(log::Level::kWarn, reason, fields, caller);
  return Fail(code);
}

Result<std::string_view> ReadSignedBody(http::Request& request, std::string_view reason) {
  const auto body = request.Body();
  // An unreadable body is reported as kErrInternal, not as a bad signature, since the caller's
  // signature hasn't been judged yet.
  if (!log::ErrorIfFailed(body, reason, {{"path", request.LogPath()}})) return Fail(kErrInternal);
  return body;
}

}  // namespace loom::corvane::middleware
