/*
 * Opens requests to engines and follows redirects itself, as both kinds of client are built with
 * redirects off. That way each hop is signed anew and none leaves the engine's origin. Open uses
 * the plain client for an operator's address or a literal IP, and otherwise one from
 * GuardedClient, which has resolved addresses checked by the guard.
 */
#include "platform/service/engine/engine_transport.h"

#include "base/core/number.h"
#include "platform/service/engine/address_class.h"

namespace loom::platform::service {
namespace {

constexpr int kMaxRedirects = 10;
constexpr size_t kMaxGuardedClients = 1024;

bool RepeatsRequest(int status) { return status == 307 || status == 308; }

// A redirect status without a Location is passed on as an ordinary answer.
bool Redirects(const http::ResponseHead& answer) {
  const bool moved = answer.status >= 301 && answer.status <= 303;
  return (moved || RepeatsRequest(answer.status)) && answer.headers.Has("Location");
}

}  // namespace

std::string EngineUrl(std::string_view host, int64_t port) {
  return http::Url{.scheme = "http", .host = std::string(host), .port = std::to_string(port)}
      .Origin();
}

EngineTarget EngineTarget::Of(const EngineCredentials& credentials) {
  return {.base_url = EngineUrl(credentials.ip, credentials.port),
          .project_id = std::to_string(credentials.project_id),
          .secret = credentials.secret,
          .user_supplied = true};
}

Result<http::ResponseStream> EngineTransport::Open(const Context& ctx, const EngineTarget& target,
                                                   http::ClientRequest request,
                                                   const Signer& sign) const {
  request.url.insert(0, target.base_url);
  http::Url url = TRY(http::Url::Parse(request.url));
  const std::string origin = url.Origin();
  // A literal address passed the guard when it was stored.
  const bool guarded = target.user_supplied && !ClassifyAddress(url.host);
  const http::Client client = guarded ? GuardedClient(url) : direct_;

  // Allows 11 requests in all: the first one and ten redirects.
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    if (sign) sign(request);
    http::ResponseStream answer = TRY(client.Open(ctx, request));
    if (!Redirects(answer)) return answer;

    url = TRY(url.Resolve(answer.headers.Get("Location")));
    // Compared before the next request goes out, so the signed headers and body do not reach
    // another origin.
    if (url.Origin() != origin) return Errorf("refused a redirect to {}", url.Origin());
    request.url = url.ToString();
    // A POST answered with 302 goes on as a GET without a body; answered with 307, it is repeated
    // as it was.
    if (!RepeatsRequest(answer.status) && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
    }
  }
  return Errorf("stopped after {} redirects", kMaxRedirects);
}

http::Client EngineTransport::GuardedClient(const http::Url& url) const {
  // Host and port are captured by value because the client that keeps this function outlives
  // `url`.
  const auto admit = [&guard = guard_, host = url.host, port = ParseInt(url.port).value_or(0)](
                         std::string_view ip) { return guard.ValidateResolved(host, ip, port); };
  const std::lock_guard lock(mutex_);
  // At the limit the whole map is dropped, which bounds it without tracking use; later calls build
  // their clients again.
  if (guarded_.size() >= kMaxGuardedClients) guarded_.clear();
  const http::ClientOptions options{.max_redirects = 0, .address_guard = admit};
  // An existing client is reused and the new options are ignored, which is right because an equal
  // origin means equal host and port. The return is by value, since another thread may clear the
  // map once the lock is released.
  return guarded_.try_emplace(url.Origin(), options).first->second;
}

}  // namespace loom::platform::service
