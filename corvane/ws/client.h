#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/http/shared_message.h"

namespace loom::http {
class WebSocket;
}  // namespace loom::http

namespace loom::corvane::ws {

enum class ClientType { kFrontend, kPlatform };

// "frontend" or "platform".
std::string_view ClientTypeName(ClientType type);

// One dashboard connection, under an id of its own. Thread-safe.
class Client {
 public:
  Client(ClientType type, std::shared_ptr<http::WebSocket> socket);

  const std::string& id() const { return id_; }
  ClientType type() const { return type_; }

  // Offers a frame without waiting; false when the client's queue is full or closed.
  bool TrySend(std::string frame) const;
  // The same for a frame whose parts other clients receive too; they are shared, not copied.
  bool TrySend(http::SharedMessage frame) const;
  // Lets the queued frames out and ends the connection.
  void Close() const;

 private:
  std::string id_;
  ClientType type_;
  std::shared_ptr<http::WebSocket> socket_;
};

using ClientPtr = std::shared_ptr<const Client>;

}  // namespace loom::corvane::ws
