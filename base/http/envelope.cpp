#include "base/http/envelope.h"

#include <algorithm>

#include "base/http/request.h"
#include "base/log/log.h"

namespace loom::http {
namespace {

constexpr int kBindingCode = 1002;
constexpr int kInternalCode = 5000;
constexpr int kTooLargeCode = 1001;

std::string SizePhrase(size_t bytes) {
  constexpr size_t kKiB = 1 << 10;
  constexpr size_t kMiB = 1 << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{}MB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{}KB", bytes / kKiB);
  return fmt::format("{} 字节", bytes);
}

}  // namespace

int Envelope::StatusOf(int code) const {
  const auto exception = std::ranges::find(status_exceptions, code, &StatusException::code);
  if (exception != status_exceptions.end()) return exception->status;
  if (code == 0) return kStatusOk;
  switch (code / 1000) {
    case 1:
      return kStatusBadRequest;
    case 2:
      return kStatusUnauthorized;
    case 3:
      return kStatusForbidden;
    case 4:
      return kStatusNotFound;
    default:
      return kStatusInternalServerError;
  }
}

Reply Envelope::Render(const Request& request, const Error& error) const {
  const auto fail = [this](int code, std::string_view message) {
    return EnvelopeReply(StatusOf(code), code, message);
  };
  // Whatever failed after the body passed its limit failed for that, unless the answer says so in
  // words of its own, as an AppError caused by the refusal.
  const bool speaks_of_size = error.IsAppError() && error.Is(kErrBodyTooLarge);
  if (const size_t limit = request.passed_body_limit(); limit > 0 && !speaks_of_size) {
    return EnvelopeReply(kStatusPayloadTooLarge, kTooLargeCode,
                         fmt::format("请求内容过大，不能超过 {}", SizePhrase(limit)));
  }
  if (const AppDetail* refusal = error.refusal()) return fail(refusal->code, refusal->message);
  const AppDetail* app = error.app();
  if (error.IsAppError()) return fail(app->code, app->message);
  if (app != nullptr)
    return fail(wrapped_errors_keep_code ? app->code : kInternalCode, error.text());
  if (!error.Is(kErrBinding)) return fail(kInternalCode, error.text());
  log::Warn("request binding failed (1002)", {{"error", error}, {"path", request.LogPath()}});
  return fail(kBindingCode, error.text());
}

}  // namespace loom::http
