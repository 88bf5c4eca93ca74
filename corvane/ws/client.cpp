/*
 * Gives each connection a fresh UUID and passes its frames and its closing on to the socket, which
 * it shares with whoever else holds it.
 */
#include "corvane/ws/client.h"

#include <utility>

#include "base/crypto/random.h"
#include "base/http/websocket.h"

namespace loom::corvane::ws {

std::string_view ClientTypeName(ClientType type) {
  // Any value other than kPlatform reads as "frontend".
  return type == ClientType::kPlatform ? "platform" : "frontend";
}

Client::Client(ClientType type, std::shared_ptr<http::WebSocket> socket)
    : id_(crypto::NewUuid()), type_(type), socket_(std::move(socket)) {}

bool Client::TrySend(std::string frame) const { return socket_->TrySend(std::move(frame)); }

bool Client::TrySend(http::SharedMessage frame) const { return socket_->TrySend(std::move(frame)); }

void Client::Close() const { socket_->Close(); }

}  // namespace loom::corvane::ws
