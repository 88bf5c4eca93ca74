/*
 * Chooses the way out for a connector's requests and spaces them in time. Egress::Open settles the
 * route once and returns it as a Transport, a function that sends one request, with a description
 * that messages can show. The clients ignore the proxy variables themselves, so the choice made
 * here is the one that holds. EgressPacer is separate: a sender has to call Wait before it uses
 * the transport.
 */
#include "corvane/connector/market/egress.h"

#include <algorithm>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/http/wire/url.h"
#include "base/os/environment.h"

namespace loom::corvane::connector::market {
namespace {

// Works on the text, since a malformed address is shown too.
std::string WithoutCredentials(std::string_view address) {
  static const Regex kUserInfo(R"((?s)^([A-Za-z][\w+.-]*://)?.*@)");
  return kUserInfo.ReplaceAll(address, R"(\1)");
}

// An empty `proxy` means a direct connection.
Transport Through(std::string proxy, Duration timeout, http::AddressGuard guard = {}) {
  const http::Client client({.timeout = timeout,
                             .proxy = std::move(proxy),
                             .ignore_environment_proxy = true,
                             .address_guard = std::move(guard)});
  return [client](const Context& ctx, http::ClientRequest request) {
    return client.Open(ctx, std::move(request));
  };
}

// An entry stands for a domain with all below it, and may name the port.
bool IsExcluded(std::string_view host, const std::vector<std::string>& no_proxy) {
  return std::ranges::any_of(no_proxy, [&](const std::string& entry) {
    // Both "*.example.com" and "example.com:443" reduce to example.com. The dot added before the
    // comparison lets api.example.com match but not badexample.com.
    const std::string domain = TrimLeft(TrimSuffix(entry, ":443"), "*.");
    return entry == "*" || host == domain || host.ends_with("." + domain);
  });
}

// Both routes are built and the exclusion list is read once, when the egress opens; later changes
// to NO_PROXY have no effect on it. The choice between the routes is made for each request by its
// host.
Transport ThroughUnlessExcluded(std::string proxy, Duration timeout) {
  return [proxied = Through(std::move(proxy), timeout), direct = Through("", timeout),
          no_proxy = SplitTrimmed(ToLower(os::GetEnv("NO_PROXY", os::GetEnv("no_proxy"))), ",")](
             const Context& ctx, http::ClientRequest request) -> Result<http::ResponseStream> {
    const auto url = TRY(http::Url::Parse(request.url));
    return (IsExcluded(url.host, no_proxy) ? direct : proxied)(ctx, std::move(request));
  };
}

Result<Egress> OpenConfigured(const PolymarketConfig& config, const http::AddressGuard& guard) {
  const std::string shown = Quote(WithoutCredentials(config.proxy_url));
  const auto url =
      TRY(http::Url::Parse(config.proxy_url), "invalid polymarket proxy_url {}", shown);
  if (!IsOneOf(url.scheme, {"http", "https"})) {
    return Errorf("polymarket proxy_url {} 只支持 http/https 代理（当前 scheme={}）", shown,
                  Quote(url.scheme));
  }
  // The exclusion list is not consulted here: a proxy from the configuration carries every
  // request.
  return Egress{Through(config.proxy_url, config.http_timeout, guard),
                "proxy=config:" + url.HostPort(),
                /*proxied=*/true};
}

}  // namespace

Result<Egress> Egress::Open(const PolymarketConfig& config, const http::AddressGuard& guard) {
  // A configured proxy that is invalid ends in an error; it does not fall back to the environment
  // or to a direct connection.
  if (!config.proxy_url.empty()) return OpenConfigured(config, guard);
  for (const auto* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    const std::string proxy = Trim(os::GetEnv(name));
    if (proxy.empty()) continue;
    return Egress{ThroughUnlessExcluded(proxy, config.http_timeout),
                  fmt::format("proxy=env:{}={}", name, WithoutCredentials(proxy)),
                  /*proxied=*/true};
  }
  return Egress{Through("", config.http_timeout), "proxy=none(直连)"};
}

// The lock is released before the sleep, so other callers can reserve later slots meanwhile. A
// slot stays taken even if the sleep fails.
Result<void> EgressPacer::Wait(const Context& ctx, Duration gap) {
  const Duration wait = gap > 0s ? TakeSlot(gap) : 0s;
  return wait > 0s ? clock_.Sleep(ctx, wait) : Result<void>();
}

Duration EgressPacer::TakeSlot(Duration gap) {
  const std::scoped_lock lock(mutex_);
  const Time now = clock_.Now();
  // With a gap of 1.2 s, three calls at the same moment after a quiet spell wait 0, 1.2 and 2.4 s.
  // Taking the later of the two times keeps unused slots from adding up to a burst.
  last_slot_ = std::max(now, last_slot_ + gap);
  return last_slot_ - now;
}

}  // namespace loom::corvane::connector::market
