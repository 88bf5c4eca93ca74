#pragma once

#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/http/wire/url.h"

namespace loom::corvane::connector {

struct OAuth1Credentials {
  std::string consumer_key;
  std::string consumer_secret;
  std::string token;
  std::string token_secret;
};

// The "Authorization" header of OAuth 1.0a with HMAC-SHA1 and a fresh nonce. It covers the method,
// the address and its query, but no body.
std::string SignOAuth1(const OAuth1Credentials& credentials, std::string_view method,
                       const http::Url& url, Time now);

}  // namespace loom::corvane::connector
