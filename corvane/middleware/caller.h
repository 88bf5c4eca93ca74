#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/http/request.h"
#include "base/http/router.h"
#include "protocol/identity.h"

// Who is behind a request, as the signature checks established it.
namespace loom::corvane::middleware {

// Left on a request whose project signature was accepted.
struct VerifiedCaller {
  std::string project_id;                      // "X-Project-ID" as received.
  std::optional<protocol::Identity> identity;  // Absent for a version 1 signature.
  // Where set, the company of the project's grant, empty where it names none: no other company
  // that the request claims, signed or not, is the project's.
  std::optional<std::string> grant_company_id;
};

// Left on a request that was signed under the host's own secret.
struct HostAdmin {};

// Left by `InjectUserID`.
struct UserID {
  uint64_t value;
};

// Stores a positive decimal "X-User-ID" as the request's `UserID`. Belongs after a signature check.
http::Middleware InjectUserID();

bool IsAuthenticated(const http::Request& request);

// By the request's headers, which a version 1 signature does not cover. kAnonymous without a
// project signature.
protocol::Channel AuthChannel(const http::Request& request);

inline constexpr std::string_view kSystemOperator = "system";

// For stamping records: "u42" for a person, "system" for the platform itself, else empty.
std::string RequestOperator(const http::Request& request);

enum class Verification { kNone, kLegacy, kSigned };

// "", "legacy" or "signed".
std::string_view VerificationName(Verification verification);

struct ActingIdentity {
  std::string operator_name;  // As `RequestOperator` spells it.
  bool is_admin = false;      // Only ever true for a signed person.
  Verification verified = Verification::kNone;
};

// For deciding what the caller may do.
ActingIdentity RequestIdentity(const http::Request& request);

}  // namespace loom::corvane::middleware
