#pragma once

#include <map>
#include <mutex>

#include "base/http/client/client.h"
#include "base/http/wire/url.h"
#include "platform/service/credentials/credential_store.h"
#include "platform/service/engine/host_guard.h"

namespace loom::platform::service {

// "http://host:port", with an IPv6 address in brackets.
std::string EngineUrl(std::string_view host, int64_t port);

// An engine, and the project in whose name it is called.
struct EngineTarget {
  static EngineTarget Of(const EngineCredentials& credentials);

  std::string base_url;
  std::string project_id;
  std::string secret;
  bool user_supplied = false;  // The address is an instance's, not the operator's.
};

// Carries requests to engines and to nowhere else: a user-supplied name must resolve to an address
// that the guard admits, and redirects stay on the engine's host and port. Thread-safe.
class EngineTransport {
 public:
  // Has the last word on a request, again after each redirect.
  using Signer = std::function<void(http::ClientRequest&)>;

  explicit EngineTransport(const HostGuard& guard) : guard_(guard) {}

  // `request.url` is a path, with its query, below the target. Only `ctx` limits the time.
  Result<http::ResponseStream> Open(const Context& ctx, const EngineTarget& target,
                                    http::ClientRequest request, const Signer& sign = {}) const;

 private:
  http::Client GuardedClient(const http::Url& url) const;

  const HostGuard& guard_;
  const http::Client direct_{{.max_redirects = 0, .ignore_environment_proxy = true}};
  mutable std::mutex mutex_;
  // A connection was admitted for one name and port, so each pair has a client of its own.
  mutable std::map<std::string, http::Client> guarded_;
};

}  // namespace loom::platform::service
