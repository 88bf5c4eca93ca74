#include "base/http/envelope.h"

#include <algorithm>

#include "base/core/regex.h"
#include "base/core/text.h"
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

// PostgreSQL's code for its error, as the record layer words it: the caller's request has nothing
// to do with it.
const Regex kDatabaseCode(R"( ?\(SQLSTATE [0-9A-Z]{5}\))");

bool IsNameChar(char c) { return IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; }

// `text` with each path in `folder` shown from inside it, and the folder itself as ".".
std::string ShownFrom(std::string_view text, std::string_view folder) {
  std::string shown;
  size_t from = 0;
  for (size_t at = text.find(folder); at != std::string_view::npos; at = text.find(folder, from)) {
    const size_t end = at + folder.size();
    // Only the whole folder, not one whose name merely begins or ends as it does.
    const bool whole = (at == 0 || !(IsNameChar(text[at - 1]) || text[at - 1] == '/')) &&
                       (end == text.size() || !IsNameChar(text[end]));
    if (!whole) {
      shown.append(text.substr(from, end - from));
      from = end;
      continue;
    }
    shown.append(text.substr(from, at - from));
    const bool inside = end < text.size() && text[end] == '/';
    if (!inside) shown += '.';
    from = inside ? end + 1 : end;
  }
  shown.append(text.substr(from));
  return shown;
}

}  // namespace

std::string Envelope::Shown(std::string_view message) const {
  std::string shown = kDatabaseCode.ReplaceAll(message, "");
  std::vector<std::string> folders;
  for (const std::string& folder : shown_from) {
    std::string trimmed = TrimSuffix(folder, "/");
    if (trimmed.size() > 1) folders.push_back(std::move(trimmed));
  }
  // The longest first, so that a folder inside another is cut whole.
  std::ranges::sort(folders, std::greater{}, &std::string::size);
  for (const std::string& folder : folders) shown = ShownFrom(shown, folder);
  return shown;
}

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
  const auto fail = [&](int code, std::string_view message) {
    const std::string shown = Shown(message);
    if (shown != message) {
      log::Warn("request failed", {{"error", error}, {"code", code}, {"path", request.LogPath()}});
    }
    return EnvelopeReply(StatusOf(code), code, shown);
  };
  // Whatever failed after the body passed its limit failed for that, unless the answer says so in
  // words of its own, as an AppError caused by the refusal. A body of more values than the route's
  // fields can use is refused so however the route words a body that does not bind.
  const bool speaks_of_size = error.IsAppError() && error.Is(kErrBodyTooLarge);
  if (const size_t limit = request.passed_value_limit(); limit > 0) {
    return EnvelopeReply(kStatusPayloadTooLarge, kTooLargeCode,
                         fmt::format("请求内容过大，不能超过 {} 个值", limit));
  }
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
