#include "corvane/connector/twitter/twitter_client.h"

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/http/status.h"
#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

constexpr std::string_view kOrigin = "https://api.twitter.com";
constexpr std::string_view kVersion2Root = "https://api.twitter.com/2";
constexpr Duration kRequestTimeout = 30s;
constexpr Duration kWindow = 15min;
constexpr int kRequestsPerWindow = 50;
constexpr size_t kMaxErrorBytes = 500;

struct Account {
  std::string id;
  std::string username;
};
JSON_FIELDS(Account, id, username);

struct AccountAnswer {
  Account data;
};
JSON_FIELDS(AccountAnswer, data);

// For a text that did not parse as a URL, so all up to its last "@" may be the password.
std::string WithoutUserInfo(std::string_view address) {
  static const Regex kUserInfo(R"((?s)^([A-Za-z][A-Za-z0-9+.-]*://)?.*@)");
  return kUserInfo.ReplaceAll(address, R"(\1)");
}

// Both versions of the API list their errors alike; version 2 may state one problem instead.
std::string ParseTwitterError(std::string_view body) {
  const Json answer = Json::ParseOrNull(body);
  std::vector<std::string> entries;
  for (const Json& error : answer["errors"].items()) {
    const int64_t code = error["code"].Int();
    const std::string message = error["message"].String();
    entries.push_back(code > 0 ? fmt::format("[{}] {}", code, message) : message);
  }
  return FirstNonEmpty({Join(entries, "; "), answer["detail"].String(), answer["title"].String(),
                        CutBytes(Trim(body), kMaxErrorBytes, "...")});
}

void LogRateLimitHeaders(const http::Headers& headers) {
  const std::string_view remaining = headers.Get("X-Rate-Limit-Remaining");
  const std::string_view limit = headers.Get("X-Rate-Limit-Limit");
  if (remaining == "0") {
    log::Warn("twitter: rate limit exhausted");
  } else if (!remaining.empty() || !limit.empty()) {
    log::Debug("twitter: rate limit status",
               {{"x-rate-limit-remaining", remaining},
                {"x-rate-limit-limit", limit},
                {"x-rate-limit-reset", headers.Get("X-Rate-Limit-Reset")}});
  }
}

}  // namespace

Result<TwitterConfig> TwitterConfig::Read(const Json& config) {
  const std::string proxy = config["proxy_url"].String();
  if (!proxy.empty()) {
    TRY(http::Url::Parse(proxy), "invalid twitter proxy_url {}", Quote(WithoutUserInfo(proxy)));
  }
  return TwitterConfig{
      .oauth = {.consumer_key = config["api_key"].String(),
                .consumer_secret = config["api_key_secret"].String(),
                .token = config["access_token"].String(),
                .token_secret = config["access_token_secret"].String()},
      .bearer_token = config["bearer_token"].String(),
      .base_url = FirstNonEmpty({config["base_url"].String(), std::string(kVersion2Root)}),
      .proxy_url = proxy,
      .dry_run = config["dry_run"].Bool()};
}

bool TwitterConfig::IsConfigured() const {
  const bool incomplete =
      IsOneOf("", {oauth.consumer_key, oauth.consumer_secret, oauth.token, oauth.token_secret});
  return !incomplete || !bearer_token.empty();
}

bool TwitterConfig::NamesItsOwnAddress() const {
  return base_url != kVersion2Root || !proxy_url.empty();
}

TwitterClient::TwitterClient(TwitterConfig config, const Clock& clock,
                             const http::AddressGuard& guard)
    : config_(std::move(config)),
      clock_(clock),
      client_({.timeout = kRequestTimeout,
               .proxy = config_.proxy_url,
               .address_guard = config_.NamesItsOwnAddress() ? guard : nullptr}),
      window_start_(clock.Now()) {}

Result<std::string> TwitterClient::Post(const Context& ctx, const std::string& path,
                                        const Json& body) {
  return Send(ctx, http::PostJson(config_.base_url + path, body.Encode()), Auth::kOAuth);
}

Result<std::string> TwitterClient::Get(const Context& ctx, const std::string& path, Auth auth) {
  return Send(ctx, http::GetRequest(config_.base_url + path), auth);
}

Result<std::string> TwitterClient::GetV1(const Context& ctx, const std::string& path) {
  const auto base = http::Url::Parse(config_.base_url);
  const bool absolute = base && !base->scheme.empty() && !base->host.empty();
  const std::string origin = absolute ? base->Origin() : std::string(kOrigin);
  return Send(ctx, http::GetRequest(origin + "/1.1" + path), Auth::kOAuth);
}

Result<std::string> TwitterClient::UserID(const Context& ctx) {
  const std::lock_guard lock(user_mutex_);
  if (!user_id_.empty()) return user_id_;
  const std::string body = TRY(Get(ctx, "/users/me"), "fetch user ID");
  const Account account = TRY(json::Decode<AccountAnswer>(body), "parse /users/me response").data;
  if (account.id.empty()) return Error("/users/me returned empty user ID");
  user_id_ = account.id;
  log::Debug("twitter: resolved authenticated user",
             {{"twitter_user_id", account.id}, {"username", account.username}});
  return user_id_;
}

Result<std::string> TwitterClient::Send(const Context& ctx, http::ClientRequest request,
                                        Auth auth) {
  TRY(TakeSlot());
  request.headers.Set("Authorization", TRY(Authorization(request, auth)));
  request.headers.Set("User-Agent", "Loomworks/1.0");
  log::Debug("twitter: API request",
             {{"method", request.method}, {"url", request.url}, {"oauth", auth == Auth::kOAuth}});

  auto answer = TRY(client_.Open(ctx, std::move(request)), "twitter API request failed");
  std::string body = TRY(answer.ReadAll(), "read response body");
  LogRateLimitHeaders(answer.headers);
  if (answer.status < http::kStatusBadRequest) return body;
  return Errorf("twitter API error (HTTP {}): {}", answer.status, ParseTwitterError(body));
}

Result<void> TwitterClient::TakeSlot() {
  const std::lock_guard lock(window_mutex_);
  const Time now = clock_.Now();
  if (now - window_start_ > kWindow) {
    window_start_ = now;
    window_count_ = 0;
  }
  if (window_count_ >= kRequestsPerWindow) {
    const auto left = std::chrono::round<std::chrono::seconds>(window_start_ + kWindow - now);
    return Errorf("twitter local rate limit reached: {} requests in current window (resets in {})",
                  window_count_, FormatDuration(left));
  }
  ++window_count_;
  return {};
}

Result<std::string> TwitterClient::Authorization(const http::ClientRequest& request,
                                                 Auth auth) const {
  const auto url = TRY(http::Url::Parse(request.url), "create request");
  if (auth == Auth::kBearer) {
    if (config_.bearer_token.empty())
      return Error("bearer token not configured for read-only operation");
    return "Bearer " + config_.bearer_token;
  }
  if (config_.oauth.consumer_key.empty() || config_.oauth.token.empty()) {
    return Error("OAuth 1.0a credentials not configured");
  }
  return SignOAuth1(config_.oauth, request.method, url, clock_.Now());
}

}  // namespace loom::corvane::connector
