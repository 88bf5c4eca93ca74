#pragma once

#include <memory>

#include "base/http/open_connections.h"
#include "base/http/peer_set.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/http/worker_pool.h"

// What the server's three socket-owning sources share. Not for use outside this package.
namespace loom::http {

struct AcceptedSocket;

// Outlives every connection of its server.
struct ServerState {
  const Router& router;
  const ServerOptions options;
  PeerSet peers{};
  OpenConnections open;
  WorkerPool workers{};  // Runs the WebSocket listeners; each socket thread has its own for HTTP.
};

// Serves the requests that arrive on `socket` until it closes, their handlers on `workers`.
void ServeHttp(ServerState& server, AcceptedSocket socket, WorkerPool& workers);

struct WebSocketUpgrade {
  WebSocketOptions options;
  std::shared_ptr<WebSocketListener> listener;
  Headers request_headers{};
  Headers reply_headers{};
};

// Answers the handshake that arrived on `socket` and runs the WebSocket until it closes. To be
// called on the socket's strand.
void ServeWebSocket(ServerState& server, AcceptedSocket socket, WebSocketUpgrade upgrade);

}  // namespace loom::http
