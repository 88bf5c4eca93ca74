#pragma once

#include "base/core/result.h"

// What `Error::Is` finds in the failures of the clients. A passed time limit is
// ErrorKind::kDeadline and a cancellation ErrorKind::kCancelled. No text quotes a URL's path or
// query, where tokens sit.
namespace loom::http {

// The URL, the method or a header cannot be sent; nothing was.
inline constexpr Sentinel kErrUnsendable{"invalid request"};
// Resolving, connecting, TLS, sending or receiving failed.
inline constexpr Sentinel kErrNetworkFailure{"network failure"};
// A body or a line is longer than the caller's limit.
inline constexpr Sentinel kErrResponseTooLarge{"response too large"};

}  // namespace loom::http
