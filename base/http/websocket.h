#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/core/result.h"
#include "base/core/time.h"
#include "base/http/reply.h"
#include "base/http/shared_message.h"

namespace loom::http {

class Request;

// The server's end of an open WebSocket. Thread-safe; no call waits for the network, and all are
// harmless after the connection has ended.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Queues one text message. False when the queue is full (see `WebSocketOptions`) or the socket
  // is closing.
  bool TrySend(std::string message) { return TrySend(SharedMessage(std::move(message))); }
  // The same for a message whose parts other sockets, or others, hold too: they are kept, not
  // copied, until they are written, as one text message of their bytes one after another.
  virtual bool TrySend(SharedMessage message) = 0;
  // Sends what is queued, then a close frame, and drops the connection after `close_grace` at the
  // latest.
  virtual void Close() = 0;
  // Drops the connection at once.
  virtual void Abort() = 0;
  // Replaces `WebSocketOptions::read_timeout`, from the next wait for a message (or the next pong,
  // where messages do not extend it) on.
  virtual void SetReadTimeout(Duration timeout) = 0;
};

// What happens on one WebSocket. Either `OnRefused` is called, or `OnOpen`, any number of
// `OnMessage` and `OnClose`. The calls come one at a time on a worker thread and may block; the
// next message is read when the previous call has returned. An idle socket holds no thread.
class WebSocketListener {
 public:
  virtual ~WebSocketListener() = default;

  // The handshake failed and the client has its answer. Logs "ws upgrade failed".
  virtual void OnRefused(const Error& error);
  virtual void OnOpen(std::shared_ptr<WebSocket> socket) = 0;
  virtual void OnMessage(std::string message) = 0;
  // `unsent` holds the messages that `TrySend` took but that were not written, oldest first, as
  // they were queued: shared, not copied.
  virtual void OnClose(std::vector<SharedMessage> unsent) = 0;
};

struct WebSocketOptions {
  // The caller's verdict on the "Origin" header; false refuses the handshake with 403.
  bool origin_allowed = true;
  // A larger message ends the connection.
  size_t max_message_bytes = 8192;
  // `TrySend` refuses a message past either: the count of messages queued, or their bytes, the
  // one being written among them. One message longer than the bytes still goes beside them,
  // where no other such waits.
  size_t send_queue_capacity = 256;
  size_t send_queue_bytes = std::numeric_limits<size_t>::max();
  // The connection ends when neither a message nor a pong arrives for this long.
  Duration read_timeout = std::chrono::seconds(60);
  // False: the read deadline is set when the socket opens and only pongs move it, so that a peer
  // that sends but no longer answers pings is dropped.
  bool messages_extend_read_timeout = true;
  Duration write_timeout = std::chrono::seconds(10);
  // Zero sends no pings.
  Duration ping_interval = std::chrono::seconds(30);
  Duration close_grace = std::chrono::seconds(10);
};

// The reply that turns the connection into a WebSocket; 400 or 403 when the handshake is refused.
// The listener must copy what it needs of the request, which ends with the handler.
Reply UpgradeToWebSocket(Request& request, const WebSocketOptions& options,
                         std::shared_ptr<WebSocketListener> listener);

// Whether the request has no "Origin" header or one that names the request's own host.
bool IsSameOrigin(const Request& request);

}  // namespace loom::http
