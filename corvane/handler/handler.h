// The one header that a handler includes. It brings the everyday names into this namespace.
#pragma once

// IWYU pragma: begin_exports
#include "base/http/paging.h"
#include "base/http/reply.h"
#include "base/http/request.h"
#include "base/http/rules.h"
#include "base/http/stream.h"
#include "base/http/with_code.h"
#include "corvane/errors/errors.h"
#include "corvane/handler/request_scope.h"
#include "corvane/handler/route_groups.h"
#include "corvane/middleware/caller.h"
// IWYU pragma: end_exports

namespace loom::corvane::handler {

using http::EventStream, http::Reply, http::Request;
using http::Gt, http::Gte, http::IfGiven, http::Max, http::Min, http::OneOf, http::Required;
using http::Ok, http::OkWithMsg, http::Page, http::WithCode;
using http::ReadPaging, http::ReadPagingAsSent;
using middleware::RequestIdentity, middleware::RequestOperator;

}  // namespace loom::corvane::handler
