/*
 * Relays a request to one upstream host and port, either as an HTTP exchange or as a WebSocket,
 * chosen by the Upgrade header. Both ways send the caller's end-to-end headers with the peer added
 * to X-Forwarded-For. An error from either becomes an empty 502 in Serve, while an upstream's own
 * refusal of a socket keeps its status. An open socket is carried by a SocketBridge, whose reader
 * task runs in the proxy's task group and moves messages to the browser.
 */
#include "platform/handler/web/reverse_proxy.h"

#include <memory>
#include <string>
#include <utility>

#include "base/core/text.h"
#include "base/http/client/websocket_client.h"
#include "base/http/stream.h"
#include "base/http/websocket.h"
#include "base/http/wire/url.h"
#include "base/log/log.h"

namespace loom::platform::handler {
namespace {

constexpr std::string_view kForwardedFor = "X-Forwarded-For";
constexpr Duration kSocketWriteTimeout = 10s;

// These describe one connection, and end with it.
bool IsHopByHop(std::string_view header) {
  // Lowered because header names ignore case. The WebSocket handshake headers are dropped too,
  // since the proxy makes its own handshake with the upstream.
  const std::string name = ToLower(header);
  return name.starts_with("sec-websocket-") ||
         IsOneOf(name,
                 {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
                  "proxy-connection", "te", "trailer", "transfer-encoding", "upgrade", "expect"});
}

void CopyEndToEnd(const http::Headers& from, http::Headers& to) {
  for (const auto& [name, value] : from) {
    // Add keeps repeated headers, such as several Set-Cookie lines, where Set would leave one.
    if (!IsHopByHop(name)) to.Add(name, value);
  }
}

http::Headers UpstreamHeaders(const http::Request& request) {
  http::Headers headers;
  CopyEndToEnd(request.headers(), headers);
  // The body is attached to the new call separately, and a WebSocket handshake carries none, so
  // the copied length must not go along.
  headers.Remove("Content-Length");
  auto hops = headers.GetAll(kForwardedFor);
  // With "a" and "b" received from peer c, the upstream sees "a, b, c".
  hops.push_back(request.peer_address());
  headers.Set(kForwardedFor, Join(hops, ", "));
  return headers;
}

// Joins a browser's WebSocket to one upstream; when either ends, so does the other.
class SocketBridge final : public http::WebSocketListener {
 public:
  SocketBridge(std::unique_ptr<http::WebSocketClient> upstream, TaskGroup& readers)
      : upstream_(std::move(upstream)), readers_(readers) {}

  void OnOpen(std::shared_ptr<http::WebSocket> browser) override {
    // The task shares ownership of both sockets, so it can finish after the bridge has gone. It
    // ends when a read yields nothing or the browser's socket refuses a message; closing the
    // browser then leads to OnClose, which aborts the upstream.
    const bool reading = readers_.Spawn([upstream = upstream_, browser](const Context& ctx) {
      while (auto message = upstream->Read(ctx)) {
        if (!browser->TrySend(*std::move(message))) break;
      }
      browser->Close();
    });
    // Without a reader the browser would stay connected and hear nothing.
    if (!reading) browser->Close();
  }

  void OnMessage(std::string message) override {
    const Context ctx = readers_.context().WithTimeout(kSocketWriteTimeout);
    // Aborting ends the reader's Read, and the reader then closes the browser. The time limit
    // keeps a stuck upstream from holding this call longer than 10 seconds.
    if (!upstream_->Write(ctx, message)) upstream_->Abort();
  }

  void OnClose(std::vector<http::SharedMessage> /*unsent*/) override { upstream_->Abort(); }

 private:
  const std::shared_ptr<http::WebSocketClient> upstream_;
  TaskGroup& readers_;
};

}  // namespace

// An empty host means localhost. Redirects are not followed, so an exchange stays with this one
// authority.
ReverseProxy::ReverseProxy(std::string_view host, int port)
    : authority_(http::Url{.host = std::string(host.empty() ? "localhost" : host),
                           .port = std::to_string(port)}
                     .HostPort()),
      client_({.max_redirects = 0}) {}

http::Reply ReverseProxy::Serve(http::Request& request) {
  const bool upgrades = EqualFold(request.Header("Upgrade"), "websocket");
  // An error's text may quote the target, and with it a token.
  auto reply = upgrades ? RelayWebSocket(request) : RelayExchange(request);
  if (reply) return *std::move(reply);
  log::Warn("web proxy could not relay a request", {{"path", request.LogPath()}});
  return http::EmptyReply(http::kStatusBadGateway);
}

Result<http::Reply> ReverseProxy::RelayExchange(http::Request& request) const {
  http::ClientRequest call{.method = request.method(),
                           .url = "http://" + authority_ + request.target(),
                           .headers = UpstreamHeaders(request)};
  call.body = TRY(request.Body());
  // Keeps the client from unpacking an answer whose headers are passed on.
  if (!call.headers.Has("Accept-Encoding")) call.headers.Set("Accept-Encoding", "identity");
  auto answer = TRY(client_.Open(request.context(), std::move(call)));

  CopyEndToEnd(answer.headers, request.reply_headers());
  http::ReplyStream stream(request, answer.status);
  // The status and part of the body may already have gone out, so a failure here cuts the stream
  // instead of returning an error, which Serve would turn into a 502.
  if (!stream.Pass(answer)) {
    log::Warn("web proxy lost an answer midway", {{"path", request.LogPath()}});
    return stream.Cut();
  }
  return stream.Finish();
}

Result<http::Reply> ReverseProxy::RelayWebSocket(http::Request& request) {
  int refusal = 0;
  // Connected before the browser is upgraded, while a refusal can still be sent as an HTTP status:
  // an upstream's 401 is answered as 401, and a failure that leaves `refusal` at 0 ends as a 502.
  auto upstream = http::WebSocketClient::Connect(request.context(),
                                                 {.url = "ws://" + authority_ + request.target(),
                                                  .headers = UpstreamHeaders(request),
                                                  .refusal_status = &refusal});
  if (!upstream && refusal != 0) return http::EmptyReply(refusal);
  auto bridge = std::make_shared<SocketBridge>(TRY(std::move(upstream)), socket_readers_);
  return http::UpgradeToWebSocket(request, {}, std::move(bridge));
}

}  // namespace loom::platform::handler
