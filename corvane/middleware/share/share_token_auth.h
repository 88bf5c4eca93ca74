#pragma once

#include <string>

#include "base/core/clock.h"
#include "base/http/router.h"
#include "corvane/model/share.h"
#include "corvane/repository/share.h"

namespace loom::corvane::middleware {

// Left on a request that `ShareTokenAuth` admitted.
struct ShareVisit {
  model::ShareConfig share;  // Without its description.
  std::string ip;
};

// Admits the visitors of a share link that is enabled, not expired and within its limits per minute
// and per day. The token is "X-Share-Token", else the query's "share_token". Each instance counts
// for itself, so build one.
http::Middleware ShareTokenAuth(repository::ShareRepository shares, Clock& clock);

}  // namespace loom::corvane::middleware
