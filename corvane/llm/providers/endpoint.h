#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/byte_source.h"
#include "base/core/context.h"
#include "base/core/result.h"
#include "base/http/client/client.h"

namespace loom::corvane::llm {

// Posts JSON to one address of a model service, with its key. Thread-safe.
class Endpoint {
 public:
  // `timeout` covers a whole exchange, a streamed answer included.
  Endpoint(std::string_view base_url, std::string_view path, std::string api_key, Duration timeout);

  bool has_key() const { return !api_key_.empty(); }

  // Any status is a success.
  Result<http::ResponseStream> Post(const Context& ctx, std::string body) const;
  // The same, with a body read as it is sent, which is no longer read once this returns.
  Result<http::ResponseStream> Post(const Context& ctx, std::shared_ptr<ByteSource> body) const;

 private:
  Result<http::ResponseStream> Send(const Context& ctx, http::ClientRequest request) const;

  const std::string url_;
  const std::string api_key_;
  const http::Client client_;
};

// Fails with "API returned status <n>: <the start of the body>" after `service`, unless the status
// is 200.
Result<void> RequireOk(http::ResponseStream& answer, std::string_view service);

}  // namespace loom::corvane::llm
