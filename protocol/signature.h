#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/http/wire/headers.h"
#include "protocol/identity.h"

// The signatures of requests between the platform and an engine: HMAC-SHA256 in lower-case hex.
// Neither version covers the method, the path or the query.
namespace loom::protocol {

inline constexpr std::string_view kHeaderTimestamp = "X-Timestamp";
inline constexpr std::string_view kHeaderSignature = "X-Signature";
// Marks a call to a multi-project host's grant routes, which is signed under the host's secret.
inline constexpr std::string_view kHeaderHostAdmin = "X-Host-Admin";
inline constexpr std::string_view kHostAdminGrant = "grant";

// Version 1 covers the timestamp, exactly as it stands in its header, and the body.
std::string ComputeSignature(std::string_view secret, std::string_view timestamp,
                             std::string_view body);

// Version 2 covers the caller's identity as well.
std::string ComputeSignatureV2(std::string_view secret, std::string_view timestamp,
                               const Identity& identity, std::string_view body);

// Whether `body` begins with a line shaped like a version 2 identity ("user=…;channel=…"). Then
// its version 1 signature is also the version 2 signature of the rest, so a verifier must not take
// it as version 1.
bool OpensWithIdentityLine(std::string_view body);

// Whether the request is a multipart upload, whose body is signed as if it were empty.
bool IsSignedAsEmpty(const http::Headers& headers);

// Set the timestamp and signature headers of an outgoing request. Call them last: they read the
// content type and, for version 2, the identity from `headers`. `timestamp` is Unix time in seconds
// or milliseconds.
void SignV1(http::Headers& headers, std::string_view secret, int64_t timestamp,
            std::string_view body);
void SignV2(http::Headers& headers, std::string_view secret, int64_t timestamp,
            std::string_view body);

// A received timestamp in seconds, whichever of the two units it was sent in.
int64_t NormalizeReplayTimestampSec(int64_t timestamp);

}  // namespace loom::protocol
