/*
 * Holds a test's WebSocket connection and exchanges JSON messages over it. Each send or read gets
 * its own limit of 30 seconds, while AwaitClose spends one limit on all its reads.
 */
#include "testing/loopback/socket_peer.h"

#include <stdexcept>
#include <utility>

#include "testing/basics/assertions.h"

namespace loom::test {
namespace {

constexpr int kSwitchingProtocols = 101;

Context Patience() { return Context::Background().WithTimeout(30s); }

}  // namespace

SocketPeer::SocketPeer(std::string url, http::Headers headers) : status_(kSwitchingProtocols) {
  auto connected = http::WebSocketClient::Connect(
      Patience(),
      {.url = std::move(url), .headers = std::move(headers), .refusal_status = &status_});
  // The status starts at 101 and a refusal overwrites it. After a 403 the socket stays null and
  // socket() throws; a failure without a status still ends the test here.
  if (status_ == kSwitchingProtocols) socket_ = MUST(std::move(connected));
}

void SocketPeer::SendText(std::string_view text) {
  // The server may hang up before it has read all; the next read then shows it.
  std::ignore = socket().Write(Patience(), text);
}

Json SocketPeer::Next() { return MUST(Json::Parse(MUST(socket().Read(Patience())))); }

Json SocketPeer::Await(std::string_view type) {
  Json message = Next();
  while (message["type"].String() != type) message = Next();
  return message;
}

bool SocketPeer::AwaitClose() {
  const Context ctx = Patience();
  while (socket().Read(ctx)) {
  }
  // The loop ends when a read fails, through a close or through the time limit; only an unexpired
  // limit means a close.
  return !ctx.Done();
}

http::WebSocketClient& SocketPeer::socket() {
  if (!socket_) throw std::runtime_error(fmt::format("the handshake got HTTP {}", status_));
  return *socket_;
}

}  // namespace loom::test
