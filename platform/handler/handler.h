// The one header that a handler includes: the everyday names, and the readers of a request.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/http/reply.h"
#include "base/http/request.h"
#include "base/http/rules.h"
#include "platform/errors/errors.h"
#include "platform/handler/route_groups.h"
#include "platform/middleware/user_auth.h"
#include "platform/repository/listing.h"

namespace loom::platform::handler {

using http::Email, http::Gt, http::Gte, http::IfGiven, http::Max, http::Min, http::OneOf,
    http::Required;
using http::Ok, http::OkWithMsg, http::Page;
using http::Reply, http::Request;

// The logged-in user; 0 on a route without one.
uint64_t GetUserID(const Request& request);

// A numeric path parameter, or code 1000 naming `what`: PathID(request, "id", "公司").
Result<uint64_t> PathID(const Request& request, std::string_view param, std::string_view what);

// The query parameters "page" and "per_page". One that is given but is no number counts as 0.
Paging PagingOf(const Request& request, int64_t default_per_page = Paging::kUsualPerPage);

// The query parameters "start" and "end". One that is no RFC 3339 time counts as absent.
TimeRange TimeRangeOf(const Request& request);

// Refuses, with code 1001 and the reason, a password, the body's member "password", that cannot be
// kept as it was sent: one holding NUL, or one whose bytes were not UTF-8 and were read as U+FFFD.
Result<void> CheckPasswordText(const Request& request, std::string_view password);

}  // namespace loom::platform::handler
