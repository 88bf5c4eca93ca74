#pragma once

#include <cstddef>
#include <memory>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/http/client/errors.h"
#include "base/http/client/message.h"
#include "base/http/client/options.h"
#include "base/http/client/response_stream.h"

namespace loom::http {

class SessionPool;

// Calls http and https URLs. Thread-safe; keep one for as long as its owner lives, since it reuses
// its connections. An answer is a success whatever its status: check `ok()`. Compressed bodies
// are unpacked unless the request has an "Accept-Encoding" of its own. Nothing is retried.
class Client {
 public:
  explicit Client(ClientOptions options = {});

  // The whole answer; kErrResponseTooLarge when its body is longer than `max_body`.
  Result<ClientResponse> Do(const Context& ctx, ClientRequest request,
                            size_t max_body = ResponseStream::kDefaultMaxBody) const;

  // Returns as soon as the status and the headers are known. The stream may outlive the client.
  Result<ResponseStream> Open(const Context& ctx, ClientRequest request) const;

 private:
  ClientOptions options_;
  std::shared_ptr<SessionPool> sessions_;
};

}  // namespace loom::http
