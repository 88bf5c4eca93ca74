#include "platform/service/auth/token.h"

#include <array>
#include <optional>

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

// The header, the claims and the signature of a token, as parts of it rather than copies, so that
// a long text is judged where it lies.
std::optional<std::array<std::string_view, 3>> Segments(std::string_view token) {
  const size_t first = token.find('.');
  const size_t last = token.rfind('.');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  const std::string_view claims = token.substr(first + 1, last - first - 1);
  if (claims.contains('.')) return std::nullopt;
  return std::array{token.substr(0, first), claims, token.substr(last + 1)};
}

}  // namespace

std::string SignToken(const UserPayload& claims, std::string_view secret) {
  const std::string content =
      crypto::Base64UrlEncode(kHeader) + "." + crypto::Base64UrlEncode(json::Encode(claims));
  return content + "." + crypto::Base64UrlEncode(crypto::HmacSha256(secret, content));
}

Result<UserPayload> ParseToken(std::string_view token, std::string_view secret, Time now) {
  const auto found = Segments(token);
  if (!found) return Errorf("token is malformed");
  const auto& segments = *found;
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
