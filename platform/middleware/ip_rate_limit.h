#pragma once

#include <cstdint>

#include "base/core/clock.h"
#include "base/http/router.h"

namespace loom::platform::middleware {

// Admits `limit` requests per client address in a fixed window that opens with the first of them.
// Each call makes its own counters, which the copies of the middleware share.
http::Middleware IPRateLimit(Clock& clock, Duration window, int64_t limit);

}  // namespace loom::platform::middleware
