/*
 * Decides whether a URL may go to the browser. AllowedUrl parses it and normalises the host, and
 * the later checks rely on that form. The whitelist comes last, so an entry in it cannot open an
 * internal host.
 */
#include "corvane/browser/url_guard.h"

#include "base/core/text.h"
#include "base/http/client/host_address.h"
#include "base/http/wire/url.h"

namespace loom::corvane::browser {
namespace {

// Browsers send these to the machine itself or its cloud, whatever our resolver says.
constexpr std::array kBlockedDomains = {"localhost", "metadata.google.internal"};

// The added dot keeps "badshop.invalid" out of "shop.invalid". Both sides must already be in lower
// case.
bool IsWithin(std::string_view host, std::string_view domain) {
  return host == domain || host.ends_with(fmt::format(".{}", domain));
}

bool IsPlainHost(std::string_view host) {
  return std::ranges::all_of(
      host, [](char c) { return IsAsciiAlnum(c) || std::string_view(".-_:").contains(c); });
}

Error Blocked(std::string_view what) { return Errorf("access to {} is blocked", Quote(what)); }

Result<void> RefuseInternal(const std::string& host) {
  if (std::ranges::any_of(kBlockedDomains, std::bind_front(IsWithin, host))) return Blocked(host);
  // One address that is not public refuses the host, even if its others are.
  for (const std::string& address : http::ResolveHost(host)) {
    TRY(http::RefuseUnlessPublic(address, host));
  }
  return {};
}

}  // namespace

Result<std::string> AllowedUrl(std::string_view text, std::span<const std::string> whitelist) {
  const http::Url url = TRY(http::Url::Parse(text), "invalid URL");
  // Turns "LOCALHOST." into "localhost", which would otherwise slip past the name comparisons.
  const std::string host = TrimSuffix(ToLower(url.host), ".");
  if (host.empty()) return Error("empty host in URL");
  if (!IsOneOf(url.scheme, {"http", "https"})) {
    return Errorf("invalid URL: unsupported scheme {}", Quote(url.scheme));
  }
  // A browser would decode an escaped host into one that was never checked.
  if (!IsPlainHost(host)) return Blocked(host);
  TRY(RefuseInternal(host));

  const auto admits = [&](const std::string& entry) {
    return IsWithin(host, ToLower(Trim(entry)));
  };
  if (!whitelist.empty() && std::ranges::none_of(whitelist, admits)) {
    return Errorf("domain {} not in allowed whitelist", Quote(host));
  }
  // Rebuilt from the parsed parts, so that it matches what was checked.
  return url.ToString();
}

}  // namespace loom::corvane::browser
