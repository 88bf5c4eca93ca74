#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "base/json/json.h"
#include "corvane/connector/twitter/oauth1.h"

namespace loom::corvane::connector {

struct TwitterConfig {
  // The members of a configuration that Read reads.
  static constexpr std::array<std::string_view, 8> kSettings = {
      "api_key",      "api_key_secret", "access_token", "access_token_secret",
      "bearer_token", "base_url",       "proxy_url",    "dry_run"};

  OAuth1Credentials oauth;
  std::string bearer_token;  // Serves only the search.
  std::string base_url;      // The root of version 2; its origin also serves version 1.1.
  std::string proxy_url;
  bool dry_run = false;

  // Fails on a proxy address that is no URL.
  static Result<TwitterConfig> Read(const Json& config);
  bool IsConfigured() const;
  // Whether a root or a proxy of the configuration's own takes the place of the Twitter API host.
  bool NamesItsOwnAddress() const;
};

// Calls the Twitter API for one account, at most 50 times in each window of 15 minutes. Calls give
// the body of a successful answer. Nothing is retried. Thread-safe.
class TwitterClient {
 public:
  enum class Auth { kOAuth, kBearer };

  // Only a configuration that names its own address has it judged by `guard`.
  TwitterClient(TwitterConfig config, const Clock& clock, const http::AddressGuard& guard);

  const TwitterConfig& config() const { return config_; }

  // Paths begin with "/".
  Result<std::string> Post(const Context& ctx, const std::string& path, const Json& body);
  Result<std::string> Get(const Context& ctx, const std::string& path, Auth auth = Auth::kOAuth);
  Result<std::string> GetV1(const Context& ctx, const std::string& path);

  // The id of the account that acts. It is fetched once.
  Result<std::string> UserID(const Context& ctx);

 private:
  Result<std::string> Send(const Context& ctx, http::ClientRequest request, Auth auth);
  Result<void> TakeSlot();
  Result<std::string> Authorization(const http::ClientRequest& request, Auth auth) const;

  const TwitterConfig config_;
  const Clock& clock_;
  const http::Client client_;

  std::mutex window_mutex_;
  Time window_start_;
  int window_count_ = 0;

  std::mutex user_mutex_;  // Held during the lookup, so that there is only one.
  std::string user_id_;
};

}  // namespace loom::corvane::connector
