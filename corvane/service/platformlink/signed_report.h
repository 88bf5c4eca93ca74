#pragma once

#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/http/client/message.h"
#include "base/json/json.h"

namespace loom::corvane::platformlink {

// The POST by which the engine reports for a project, with a version 1 signature made at `now`.
// Fails when `url` cannot be read.
Result<http::ClientRequest> SignedReport(const std::string& url, std::string_view project_id,
                                         std::string_view secret, const Json& body, Time now);

}  // namespace loom::corvane::platformlink
