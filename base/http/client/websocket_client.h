#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/core/time.h"
#include "base/http/client/errors.h"
#include "base/http/wire/headers.h"

namespace loom::http {

// The peer sent a close frame; the text holds its code and reason.
inline constexpr Sentinel kErrWebSocketClosed{"websocket closed"};

struct WebSocketDial {
  std::string url;  // "ws://..." or "wss://...". No proxy is used.
  Headers headers;
  Duration handshake_timeout = std::chrono::seconds(15);
  bool insecure_skip_verify = false;
  // A larger message ends the connection.
  size_t max_message_bytes = 16 << 20;
  // When not null, receives the HTTP status of a handshake that the server refused.
  int* refusal_status = nullptr;
};

// The client's end of a WebSocket. One thread may read while any number write or close.
class WebSocketClient {
 public:
  // `ctx` bounds the handshake only.
  static Result<std::unique_ptr<WebSocketClient>> Connect(const Context& ctx,
                                                          const WebSocketDial& dial);

  // Drops the connection.
  virtual ~WebSocketClient() = default;

  // The next message, text or binary. When `ctx` ends first the connection stays usable and the
  // message goes to the next call; after any other failure the connection is over. Pings are
  // answered from the first call on, as long as no message waits to be read.
  virtual Result<std::string> Read(const Context& ctx) = 0;

  // Sends one text message. When `ctx` ends first the connection is dropped, since part of the
  // message may be out.
  virtual Result<void> Write(const Context& ctx, std::string_view text) = 0;

  // Says goodbye with a normal close frame, waits for the peer's until `ctx` ends, and drops the
  // connection.
  virtual void Close(const Context& ctx) = 0;

  // Drops the connection; reads and writes in progress fail.
  virtual void Abort() = 0;
};

}  // namespace loom::http
