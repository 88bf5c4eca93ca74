/*
 * Sends requests and follows their redirects. `Open` checks the request, moves it into a new
 * Transfer and reads the head; then it either returns a stream that owns that Transfer or rewrites
 * the request and goes round again. `Do` is `Open` followed by a bounded read of the body. Calls
 * on one client share its options and its session pool.
 */
#include "base/http/client/client.h"

#include <utility>

#include "base/http/client/session_pool.h"
#include "base/http/client/transfer.h"
#include "base/http/wire/url.h"

namespace loom::http {
namespace {

Result<Url> CheckedUrl(const ClientRequest& request) {
  auto url = Url::Parse(request.url);
  if (!url) return Error(kErrUnsendable).Reword(url.error().text());
  if (url->scheme != "http" && url->scheme != "https") {
    return Error(kErrUnsendable)
        .Reword(fmt::format("unsupported protocol scheme \"{}\"", url->scheme));
  }
  if (url->host.empty()) return Error(kErrUnsendable).Reword("no host in request URL");
  if (!IsValidHeader(request.method, "")) return Error(kErrUnsendable).Reword("invalid method");
  for (const auto& [name, value] : request.headers) {
    if (!IsValidHeader(name, value)) return Error(kErrUnsendable).Reword("invalid header field");
  }
  return url;
}

bool RepeatsRequest(int status) { return status == 307 || status == 308; }

bool IsRedirect(const ResponseHead& head) {
  return ((head.status >= 301 && head.status <= 303) || RepeatsRequest(head.status)) &&
         !head.headers.Get("Location").empty();
}

// Turns `request`, which was sent to `from`, into the one that the redirect asks for.
Result<void> Redirect(ClientRequest& request, const Url& from, const ResponseHead& head) {
  const Url to = TRY(from.Resolve(head.headers.Get("Location")), "bad redirect location");
  request.url = to.ToString();
  if (!RepeatsRequest(head.status)) {
    // HEAD stays HEAD, while a PUT answered with 302 or 303 goes on as a GET without its body.
    if (request.method != "HEAD") request.method = "GET";
    request.body.clear();
    request.streamed_body.reset();
    request.headers.Remove("Content-Type");
  }
  // The same host and port may be named again without TLS, so leaving https counts as leaving the
  // origin.
  const bool loses_tls = from.scheme == "https" && to.scheme != "https";
  if (to.HostPort() != from.HostPort() || loses_tls) {
    for (const char* name : {"Authorization", "Cookie", "Host"}) request.headers.Remove(name);
  }
  return {};
}

}  // namespace

Client::Client(ClientOptions options)
    : options_(std::move(options)), sessions_(std::make_shared<SessionPool>()) {}

Result<ClientResponse> Client::Do(const Context& ctx, ClientRequest request,
                                  size_t max_body) const {
  ResponseStream stream = TRY(Open(ctx, std::move(request)));
  std::string body = TRY(stream.ReadAll(max_body));
  return ClientResponse{std::move(stream), std::move(body)};
}

Result<ResponseStream> Client::Open(const Context& ctx, ClientRequest request) const {
  // The deadline is set once, before the loop, so that a chain of redirects shares it instead of
  // starting it afresh.
  const Context bounded = options_.timeout > Duration() ? ctx.WithTimeout(options_.timeout) : ctx;
  for (int redirects = 0;; ++redirects) {
    // Checked on each round, since a redirect may name a scheme such as "file".
    const Url url = TRY(CheckedUrl(request));
    auto transfer =
        std::make_unique<Transfer>(bounded, sessions_, options_, url, std::move(request));
    ResponseHead head = TRY(transfer->ReadHead());
    if (options_.max_redirects == 0 || !IsRedirect(head)) {
      return ResponseStream(std::move(head), std::move(transfer));
    }
    // With a limit of 10 this fails on the eleventh redirect answer, after 11 requests.
    if (redirects == options_.max_redirects) return Errorf("stopped after {} redirects", redirects);
    // The loop moved the request into the transfer, so it is taken back from there before it is
    // rewritten.
    request = transfer->request();
    TRY(Redirect(request, url, head));
  }
}

}  // namespace loom::http
