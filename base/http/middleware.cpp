/*
 * Builds the steps that wrap a request's handler. Each is a function that may act on the request,
 * call `next` for the rest of the chain, and act on the reply. They share the request object:
 * `RequestID` stores the id there, and `Recovery` and `StructuredLogger` read it once `next` has
 * ended, so they find it even though they stand further out.
 */
#include "base/http/middleware.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"

namespace loom::http {
namespace {

constexpr std::string_view kRequestIDHeader = "X-Request-Id";

// A type of its own, because `Request` looks stored values up by type.
struct AssignedRequestID {
  std::string text;
};

}  // namespace

Middleware Recovery(Reply crash_reply) {
  return [crash_reply = std::move(crash_reply)](Request& request, const Next& next) {
    std::string panic = "unknown exception";
    try {
      return next(request);
    } catch (const std::exception& crash) {
      // Copied, because the exception and its text may be gone once the handler ends.
      panic = crash.what();
    } catch (...) {  // NOLINT(bugprone-empty-catch): reported below.
    }
    log::Error(
        "panic recovered",
        {{"panic", panic}, {"path", request.LogPath()}, {"request_id", RequestIDOf(request)}});
    return crash_reply;
  };
}

Middleware RequestID() {
  return [](Request& request, const Next& next) {
    std::string id = request.Header(kRequestIDHeader);
    if (id.empty()) id = crypto::NewFrequentUuid();
    request.reply_headers().Set(kRequestIDHeader, id);
    // Comes after the header is set, since the id is moved away here.
    request.Set(AssignedRequestID{std::move(id)});
    return next(request);
  };
}

std::string RequestIDOf(const Request& request) {
  const auto* id = request.Get<AssignedRequestID>();
  return id == nullptr ? "" : id->text;
}

Middleware Cors(std::vector<std::string> allow_origins, std::string allow_headers) {
  return [origins = std::move(allow_origins), allow_headers = std::move(allow_headers)](
             Request& request, const Next& next) {
    const std::string origin = request.Header("Origin");
    if (!origin.empty() && (IsOneOf("*", origins) || IsOneOf(origin, origins))) {
      Headers& headers = request.reply_headers();
      headers.Set("Access-Control-Allow-Origin", origin);
      headers.Set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      headers.Set("Access-Control-Allow-Headers", allow_headers);
      headers.Set("Access-Control-Allow-Credentials", "true");
      headers.Set("Access-Control-Max-Age", "86400");
    }
    // An OPTIONS request ends here whatever its origin, so no handler sees it. Other requests go
    // on even from an origin that is not listed, only without the headers above; it is then the
    // browser that withholds the answer from the page.
    return request.method() == "OPTIONS" ? EmptyReply(kStatusNoContent) : next(request);
  };
}

Middleware StructuredLogger() {
  return [](Request& request, const Next& next) {
    const auto start = std::chrono::steady_clock::now();
    // If this throws, no "http_request" record is written; the exception passes on to `Recovery`,
    // which logs it.
    Reply reply = next(request);
    log::Info("http_request", {{"method", request.method()},
                               {"path", request.LogPath()},
                               {"status", reply.status},
                               {"latency", std::chrono::steady_clock::now() - start},
                               {"ip", request.ClientIP()},
                               {"request_id", RequestIDOf(request)}});
    return reply;
  };
}

}  // namespace loom::http
