#include "corvane/connector/twitter/oauth1.h"

#include <map>

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/crypto/random.h"
#include "base/http/wire/escape.h"
#include "base/http/wire/query.h"

namespace loom::corvane::connector {
namespace {

using http::PathEscape;  // The percent-encoding that OAuth prescribes.
using Parameters = std::map<std::string, std::string>;

constexpr size_t kNonceLength = 32;

std::string RandomNonce() {
  std::string nonce;
  while (nonce.size() < kNonceLength) {
    for (const char byte : crypto::RandomBytes(kNonceLength)) {
      if (IsAsciiAlnum(byte) && nonce.size() < kNonceLength) nonce += byte;
    }
  }
  return nonce;
}

std::string JoinPairs(const Parameters& parameters, std::string_view quote,
                      std::string_view separator) {
  std::vector<std::string> pairs;
  for (const auto& [name, value] : parameters) {
    pairs.push_back(fmt::format("{}={}{}{}", PathEscape(name), quote, PathEscape(value), quote));
  }
  return Join(pairs, separator);
}

}  // namespace

std::string SignOAuth1(const OAuth1Credentials& credentials, std::string_view method,
                       const http::Url& url, Time now) {
  Parameters protocol = {{"oauth_consumer_key", credentials.consumer_key},
                         {"oauth_nonce", RandomNonce()},
                         {"oauth_signature_method", "HMAC-SHA1"},
                         {"oauth_timestamp", std::to_string(now.Unix())},
                         {"oauth_token", credentials.token},
                         {"oauth_version", "1.0"}};
  Parameters covered = protocol;
  const auto query = http::Query::Parse(url.query);
  for (const auto& parameter : query) covered[parameter.name] = query.Get(parameter.name);

  const std::string base =
      fmt::format("{}&{}&{}", ToUpper(method), PathEscape(url.Origin() + url.path),
                  PathEscape(JoinPairs(covered, "", "&")));
  const std::string key =
      PathEscape(credentials.consumer_secret) + "&" + PathEscape(credentials.token_secret);
  protocol["oauth_signature"] = crypto::Base64Encode(crypto::HmacSha1(key, base));
  return "OAuth " + JoinPairs(protocol, "\"", ", ");
}

}  // namespace loom::corvane::connector
