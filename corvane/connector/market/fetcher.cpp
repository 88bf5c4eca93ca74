/*
 * Performs the GET requests of the market tools and turns each outcome into a body or an explained
 * error. Get builds the URL from a fixed host, sends through GetOnce and, on a 429, hands over to
 * Retry, which pauses and uses GetOnce again. Each attempt thus passes the shared pacer and the
 * size limit. Failures of the transport or of reading go through DescribeFailure, which logs them
 * and adds a hint about the proxy; an HTTP error status is reported by Get itself.
 */
#include "corvane/connector/market/fetcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/core/number.h"
#include "base/http/http_date.h"
#include "base/log/log.h"
#include "corvane/connector/market/shorten.h"

namespace loom::corvane::connector::market {
namespace {

// In the order of Api.
constexpr std::array kHosts = {"gamma-api.polymarket.com", "clob.polymarket.com",
                               "data-api.polymarket.com"};
constexpr auto kUserAgent = "velmora-loomworks/marketdata-connector (read-only)";
// 2 MiB, or 2097152 bytes.
constexpr size_t kMaxBodyBytes = 2 << 20;
constexpr int kTooManyRequests = 429;
constexpr Duration kDefaultRetryPause = 2s;
constexpr Duration kMaxRetryPause = 60s;

// The host ends at the path's leading slash, so nothing in the path or query can change it.
Result<std::string> UrlOf(Api api, std::string_view path, const http::Query& query) {
  if (!path.starts_with('/') || ContainsAny(path, {"//", ".."})) {
    return Errorf("polymarket 非法 path（内部常量被改写？）: {}", Quote(path));
  }
  // Api serves as an index into kHosts, so a new enumerator needs its host at the same position.
  return fmt::format("https://{}{}{}{}", kHosts.at(std::to_underlying(api)), path,
                     query.empty() ? "" : "?", query.Encode());
}

// The first match wins, so the order matters: a text that names both the proxy and a failed DNS
// lookup is reported as proxy_unreachable.
std::string_view KindOf(const Error& failure) {
  if (failure.Is(ErrorKind::kDeadline)) return "timeout";
  if (failure.Is(http::kErrNetworkFailure)) return "network";
  if (ContainsAny(failure.text(), {"proxy", "CONNECT"})) return "proxy_unreachable";
  if (ContainsAny(failure.text(), {"no such host", "DNS"})) return "dns";
  return "unknown";
}

}  // namespace

Duration ParseRetryAfter(std::string_view header, Time now) {
  const std::string text = Trim(header);
  Duration pause = 0s;
  // The header holds either a number of seconds or an HTTP date. "30" gives 30 s and "120" is cut
  // to 60 s; a date in the past gives a negative pause, which the clamp raises to 0, as does a
  // text that is neither.
  if (const auto seconds = ParseUint(text)) {
    pause = Seconds(static_cast<double>(*seconds));
  } else if (const auto date = http::ParseHttpDate(text)) {
    pause = Time::FromUnix(date->time_since_epoch().count()) - now;
  }
  return std::clamp<Duration>(pause, 0s, kMaxRetryPause);
}

Fetcher::Fetcher(std::string connector_id, Egress egress, std::shared_ptr<EgressPacer> pacer,
                 Duration gap, Clock& clock)
    : connector_id_(std::move(connector_id)),
      egress_(std::move(egress)),
      pacer_(std::move(pacer)),
      gap_(gap),
      clock_(clock) {}

Result<std::string> Fetcher::Get(const Context& ctx, Api api, std::string_view path,
                                 const http::Query& query) const {
  const std::string url = TRY(UrlOf(api, path, query));
  auto answer = TRY(GetOnce(ctx, url));
  // Only this status is tried again. A retry that ends in another error status, such as 503, falls
  // through to the report below.
  if (answer.status == kTooManyRequests) {
    answer = TRY(Retry(ctx, url, answer.headers.Get("Retry-After")));
  }
  if (answer.ok()) return std::move(answer.body);
  return Errorf("polymarket HTTP {} url={} body={}：{}", answer.status, url,
                Shorten(answer.body, 240), egress_.description);
}

Result<http::ClientResponse> Fetcher::GetOnce(const Context& ctx, const std::string& url) const {
  // The wait stands here and not in Get so that a retry takes a slot of its own.
  TRY(pacer_->Wait(ctx, gap_));
  auto request =
      http::GetRequest(url).With("Accept", "application/json").With("User-Agent", kUserAgent);
  auto stream = TRY_OR(egress_.transport(ctx, std::move(request)), DescribeFailure(error));
  // One byte beyond the limit is requested to tell a body of exactly 2097152 bytes, which is
  // accepted, from a longer one. A longer body is refused because a cut one would no longer be
  // whole JSON.
  std::string body = TRY_OR(stream.ReadUpTo(kMaxBodyBytes + 1), DescribeFailure(error));
  if (body.size() > kMaxBodyBytes) {
    return DescribeFailure(
        Errorf("polymarket 响应体超过上限 {} 字节（url={}）：请调小 limit/max_items，不做截断",
               kMaxBodyBytes, url));
  }
  return http::ClientResponse{{stream.status, stream.headers, stream.url}, std::move(body)};
}

Result<http::ClientResponse> Fetcher::Retry(const Context& ctx, const std::string& url,
                                            std::string_view retry_after) const {
  const Duration asked = ParseRetryAfter(retry_after, clock_.Now());
  // A header that is absent, unreadable or already past would mean an immediate retry, so 2 s are
  // used instead. The pacer may add to this pause.
  const Duration pause = asked > 0s ? asked : kDefaultRetryPause;
  log::Warn(
      "polymarket 429：按 Retry-After 退避后重试一次",
      {{"connector_id", connector_id_}, {"url", url}, {"retry_after", FormatDuration(pause)}});
  TRY(clock_.Sleep(ctx, pause));
  auto answer = TRY(GetOnce(ctx, url));
  if (answer.status != kTooManyRequests) return answer;
  return Errorf("polymarket 429 retry_after={}（退避重试后仍被限流）：{}", FormatDuration(pause),
                egress_.description);
}

// Logs the failure as well as wrapping it, so a caller that logs the returned error records it
// twice.
Error Fetcher::DescribeFailure(const Error& failure) const {
  const std::string_view kind = KindOf(failure);
  // The hint follows from the route: with a proxy it points at the proxy process, without one at
  // the settings that would supply it.
  const std::string_view hint =
      egress_.proxied
          ? "修复：确认代理进程在监听且允许 CONNECT 到 polymarket"
          : "修复：未配代理 ⇒ 连接器 config.proxy_url 或宿主 HTTPS_PROXY/ALL_PROXY 指向可用出海代理";
  log::Error(fmt::format("polymarket 行情请求失败：已按明确失败返回（不静默假成功）。{}", hint),
             {{"error", failure},
              {"connector_id", connector_id_},
              {"egress", egress_.description},
              {"kind", kind}});
  return failure.Reword(fmt::format("polymarket 出口不可达（{}，当前出口={}）{}：{}", kind,
                                    egress_.description, hint, failure));
}

}  // namespace loom::corvane::connector::market
