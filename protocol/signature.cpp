#include "protocol/signature.h"

#include <fmt/format.h>

#include "base/crypto/digest.h"

namespace loom::protocol {
namespace {

// As seconds this lies in the year 5138, as milliseconds in 1973.
constexpr int64_t kFirstMillisecondTimestamp = 100'000'000'000;

std::string_view SignedBody(const http::Headers& headers, std::string_view body) {
  return IsSignedAsEmpty(headers) ? std::string_view() : body;
}

}  // namespace

std::string ComputeSignature(std::string_view secret, std::string_view timestamp,
                             std::string_view body) {
  return crypto::HmacSha256Hex(secret, {timestamp, "\n", body});
}

std::string ComputeSignatureV2(std::string_view secret, std::string_view timestamp,
                               const Identity& identity, std::string_view body) {
  return crypto::HmacSha256Hex(secret, {timestamp, "\n", identity.Segment(), "\n", body});
}

bool OpensWithIdentityLine(std::string_view body) {
  const std::string_view line = body.substr(0, body.find('\n'));
  return line.starts_with("user=") && line.contains(";channel=");
}

bool IsSignedAsEmpty(const http::Headers& headers) {
  return headers.Get("Content-Type").starts_with("multipart/form-data");
}

void SignV1(http::Headers& headers, std::string_view secret, int64_t timestamp,
            std::string_view body) {
  const std::string stamp = std::to_string(timestamp);
  headers.Set(kHeaderTimestamp, stamp);
  headers.Set(kHeaderSignature, ComputeSignature(secret, stamp, SignedBody(headers, body)));
}

void SignV2(http::Headers& headers, std::string_view secret, int64_t timestamp,
            std::string_view body) {
  const std::string stamp = std::to_string(timestamp);
  headers.Set(kHeaderTimestamp, stamp);
  headers.Set(kHeaderSignature, ComputeSignatureV2(secret, stamp, Identity::FromHeaders(headers),
                                                   SignedBody(headers, body)));
}

int64_t NormalizeReplayTimestampSec(int64_t timestamp) {
  return timestamp >= kFirstMillisecondTimestamp ? timestamp / 1000 : timestamp;
}

}  // namespace loom::protocol
