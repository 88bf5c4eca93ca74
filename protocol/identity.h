#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/http/wire/headers.h"

namespace loom::protocol {

inline constexpr std::string_view kHeaderProjectID = "X-Project-ID";
inline constexpr std::string_view kHeaderUserID = "X-User-ID";
inline constexpr std::string_view kHeaderPlatformAdmin = "X-Platform-Admin";
inline constexpr std::string_view kHeaderCompanyID = "X-Company-ID";
inline constexpr std::string_view kHeaderMachineChannel = "X-Machine-Channel";
// What the sender declares the channel to be. It is not signed and decides nothing.
inline constexpr std::string_view kHeaderAuthChannel = "X-Auth-Channel";

// On whose behalf the platform calls: a user's, its own, or nobody's.
enum class Channel { kAnonymous, kMachine, kHuman };

// "anonymous", "machine" or "human".
std::string_view ChannelName(Channel channel);
// The same as it is signed and declared: "anon", "machine" or "human".
std::string_view ChannelWord(Channel channel);

// The caller of a request, as a version 2 signature covers it.
struct Identity {
  uint64_t user_id = 0;  // 0 unless the channel is kHuman.
  Channel channel = Channel::kAnonymous;
  bool admin = false;  // Only ever true for kHuman.
  std::string project_id;
  uint64_t company_id = 0;  // 0 when unknown.

  // Signer and verifier both start from the headers, so they cannot disagree. A malformed id counts
  // as absent.
  static Identity FromHeaders(const http::Headers& headers);

  // The identity string: "user=42;channel=human;admin=1;pid=p-1;company=7".
  std::string Segment() const;
};

}  // namespace loom::protocol
