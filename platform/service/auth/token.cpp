#include "platform/service/auth/token.h"

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/json/json.h"

namespace loom::platform::service {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

Result<std::string> Signature(std::string_view algorithm, std::string_view secret,
                              std::string_view content) {
  if (algorithm == "HS256") return crypto::HmacSha256(secret, content);
  if (algorithm == "HS384") return crypto::HmacSha384(secret, content);
  if (algorithm == "HS512") return crypto::HmacSha512(secret, content);
  return Errorf("unexpected signing method");
}

}  // namespace

std::string SignToken(const UserPayload& claims, std::string_view secret) {
  const std::string content =
      crypto::Base64UrlEncode(kHeader) + "." + crypto::Base64UrlEncode(json::Encode(claims));
  return content + "." + crypto::Base64UrlEncode(crypto::HmacSha256(secret, content));
}

Result<UserPayload> ParseToken(std::string_view token, std::string_view secret, Time now) {
  const auto segments = Split(token, ".");
  if (segments.size() != 3) return Errorf("token is malformed");
  const Json header = TRY(Json::Parse(TRY(crypto::Base64UrlDecode(segments[0]))));
  const std::string signature =
      TRY(Signature(header["alg"].String(), secret, token.substr(0, token.rfind('.'))));
  // Compared as text, so that a token has one spelling and with it one hash to revoke.
  if (!crypto::ConstantTimeEqual(crypto::Base64UrlEncode(signature), segments[2]))
    return Errorf("token signature is invalid");

  auto claims = TRY(json::Decode<UserPayload>(TRY(crypto::Base64UrlDecode(segments[1]))));
  if (claims.exp <= now.Unix()) return Errorf("token is expired");
  if (claims.nbf > now.Unix()) return Errorf("token is not valid yet");
  return claims;
}

}  // namespace loom::platform::service
