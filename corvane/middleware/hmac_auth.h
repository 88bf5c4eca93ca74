#pragma once

#include "base/http/router.h"
#include "corvane/middleware/grant_resolver.h"
#include "corvane/middleware/replay_guard.h"

namespace loom::corvane::middleware {

// Admits requests that the platform signed under a project's secret, and leaves a `VerifiedCaller`
// and the project's `llm::Attribution` on them. Both arguments must outlive the middleware.
http::Middleware HMACAuthWithGrants(ProjectGrantResolver& grants, ReplayGuard& replays);

}  // namespace loom::corvane::middleware
