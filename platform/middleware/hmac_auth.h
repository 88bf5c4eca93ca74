#pragma once

#include <cstdint>

#include "base/core/clock.h"
#include "base/http/router.h"
#include "platform/service/credentials/credential_store.h"

namespace loom::platform::middleware {

// The engine whose secret signed a report.
struct Reporter {
  uint64_t project_id = 0;
  uint64_t instance_id = 0;
};

// The engine that HMACAuth admitted; zeros where it did not run.
Reporter ReporterOf(const Context& ctx);

// Admits each report with a valid version 1 signature once. The copies of the middleware share
// their memory of signatures, so a report cannot be replayed on another route either.
http::Middleware HMACAuth(const service::HMACCredentialStore& credentials, Clock& clock,
                          Duration replay_window);

}  // namespace loom::platform::middleware
