#pragma once

#include <string>

#include "base/http/router.h"
#include "corvane/middleware/replay_guard.h"

namespace loom::corvane::middleware {

// Admits the platform's grant pusher: requests marked "X-Host-Admin: grant" and signed in version 1
// under the host's own secret, always over the body received. `replays` must outlive it.
http::Middleware HostAdminAuth(std::string host_secret, ReplayGuard& replays);

}  // namespace loom::corvane::middleware
