/*
 * Decides whether the platform may call an engine at a given host and port. Validate judges the
 * text as entered, and ValidateResolved judges the address behind a name, since a public name can
 * point into an internal network. Both ask IsTrusted about the operator's exceptions and leave
 * addresses to JudgeAddress, while names that are no address go through the two name checks.
 */
#include "platform/service/engine/host_guard.h"

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "platform/errors/errors.h"
#include "platform/service/engine/address_class.h"

namespace loom::platform::service {
namespace {

constexpr size_t kMaxHostBytes = 253;
// The leading dot limits a match to whole labels: nas.lan is internal, example.milan is not.
constexpr std::string_view kForbiddenHostSuffixes[] = {".localhost", ".local",       ".internal",
                                                       ".lan",       ".localdomain", ".home.arpa"};

// Needs at least two labels of 1 to 63 characters, so a bare box fails. The length is compared
// first, so the pattern runs on 253 bytes at most.
bool IsPublicHostName(std::string_view host) {
  static const Regex kPattern(R"(^([a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.)+)"
                              R"([a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.?$)");
  return host.size() <= kMaxHostBytes && kPattern.Matches(host);
}

bool IsInternalName(std::string_view host) {
  const std::string name = ToLower(host);
  return name == "localhost" || std::ranges::any_of(kForbiddenHostSuffixes, [&](auto suffix) {
           return name.ends_with(suffix);
         });
}

Result<void> JudgeAddress(std::string_view ip, AddressClass kind, bool trusted) {
  // Trust admits internal and shared addresses, but not those of kind kForbidden.
  if (kind == AddressClass::kPublic || (trusted && kind != AddressClass::kForbidden)) return {};
  if (kind == AddressClass::kShared) return AppErrorf(kErrValidation, "不允许填写保留地址: {}", ip);
  return AppErrorf(kErrValidation, "不允许填写内网/保留地址: {}", ip);
}

}  // namespace

std::string_view NormalizedHostView(std::string_view host) {
  host = TrimmedView(host);
  if (host.ends_with('.')) host.remove_suffix(1);
  return TrimmedView(host);
}

std::string NormalizeHost(std::string_view host) { return std::string(NormalizedHostView(host)); }

// The host is judged where it lies: one too long to be a name is refused without a copy.
Result<void> HostGuard::Validate(std::string_view entered, int64_t port) const {
  const std::string_view host = NormalizedHostView(entered);
  if (host.empty()) return AppError(kErrValidation, "服务器地址不能为空");
  const bool trusted = IsTrusted(host, port);
  if (const auto kind = ClassifyAddress(host)) return JudgeAddress(host, *kind, trusted);

  // A listed name may lack a dot, such as box. An internal one such as localhost falls through and
  // is refused even when listed.
  if (trusted && !IsInternalName(host)) return {};
  if (!IsPublicHostName(host))
    return AppErrorf(kErrValidation, "服务器地址格式不合法（需公网 IP 或域名）: {}", Echoed(host));
  if (IsInternalName(host))
    return AppErrorf(kErrValidation, "不允许填写内网域名: {}", Echoed(host));
  return {};
}

Result<void> HostGuard::ValidateResolved(std::string_view host, std::string_view ip,
                                         int64_t port) const {
  // An address that cannot be classified counts as forbidden, so not even a trusted entry admits
  // it.
  return JudgeAddress(ip, ClassifyAddress(ip).value_or(AddressClass::kForbidden),
                      IsTrusted(host, port) || IsTrusted(ip, port));
}

bool HostGuard::IsTrusted(std::string_view host, int64_t port) const {
  const std::string_view given = NormalizedHostView(host);
  if (port <= 0 || given.empty()) return false;
  // Lowering a character changes its bytes by a factor of three at most, in either direction, so a
  // host many times as long as every entry matches none and is not lowered to be compared.
  size_t longest = 0;
  for (const std::string& entry : trusted_) longest = std::max(longest, entry.size());
  // Three for the host times three for the entry makes nine. Without entries `longest` is 0 and no
  // host is trusted.
  if (given.size() > 9 * longest) return false;
  const std::string name = ToLower(given);
  return std::ranges::any_of(trusted_, [&](const std::string& written) {
    const std::string entry = ToLower(Trim(written));
    // The last colon splits off the port, so ::1:8090 gives ::1 and 8090. An entry without a colon
    // matches nothing.
    const size_t colon = entry.rfind(':');
    return colon != std::string::npos && TrimSuffix(entry.substr(0, colon), ".") == name &&
           entry.substr(colon + 1) == std::to_string(port);
  });
}

}  // namespace loom::platform::service
