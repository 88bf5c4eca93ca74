#pragma once

#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/http/request.h"
#include "base/log/log.h"

// What the two signature checks do alike.
namespace loom::corvane::middleware {

// Logs `reason` as a warning, with the request's path, and gives the failure `code`.
Error Refusal(const http::Request& request, int code, std::string_view reason,
              std::vector<log::Field> fields = {}, log::Caller caller = log::Caller::current());

// The body that a signature covers. A failure is logged as `reason` and is the engine's own.
Result<std::string_view> ReadSignedBody(http::Request& request, std::string_view reason);

}  // namespace loom::corvane::middleware
