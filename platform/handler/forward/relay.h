// What the relays to engines share. Their own failures have codes outside the platform's table.
#pragma once

#include "base/http/client/message.h"
#include "base/http/client/response_stream.h"
#include "platform/handler/handler.h"

namespace loom::platform::handler {

// A decoded path as it goes into an engine's URL; nothing when it holds a "." or ".." segment.
std::optional<std::string> EscapeEnginePath(std::string_view path);

// An engine's plain answer, which is always labelled JSON.
Reply EngineReply(int status, std::string body);

// An engine's plain answer with its status, labelled JSON. One that ends within a bound is read
// whole first, so that a failure to read it is answered as the engine's failure; a longer one is
// passed on as it arrives and, should the engine fail once it has begun, breaks off unfinished.
Reply RelayAnswer(Request& request, http::ResponseStream& answer, std::string_view action);

// The answer to a body that could not be read; one past its limit is refused as such (HTTP 413).
Result<Reply> UnreadableBody(const Error& cause);
Reply NoInstance();
// Logs the cause, which the caller never sees.
Reply UpstreamFailure(const Request& request, std::string_view action, const Error& cause);

}  // namespace loom::platform::handler
