#pragma once

#include <string>
#include <vector>

#include "base/http/router.h"

// The steps that every request of a server passes, in this order.
namespace loom::http {

// Logs an exception that escapes the rest of the chain and answers with `crash_reply`.
Middleware Recovery(Reply crash_reply);

// Takes the request's id from "X-Request-Id" or makes one, and echoes it in the answer.
Middleware RequestID();

// The id that `RequestID` gave the request; empty before that.
std::string RequestIDOf(const Request& request);

// Lets the listed origins ("*" for all) send credentials and `allow_headers`, and ends every
// OPTIONS request with 204.
Middleware Cors(std::vector<std::string> allow_origins, std::string allow_headers);

// Writes one "http_request" record for each request that the rest of the chain answers.
Middleware StructuredLogger();

}  // namespace loom::http
