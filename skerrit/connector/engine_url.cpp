#include "skerrit/connector/engine_url.h"

#include "base/core/text.h"
#include "protocol/edge_message.h"

namespace loom::skerrit::connector {

std::string SocketUrl(const config::ServerConfig& server) {
  const std::string endpoint = FirstNonEmpty({server.ws_endpoint, protocol::kEdgeSocketPath});
  return TrimSuffix(server.base_url, "/") + "/" + TrimPrefix(endpoint, "/");
}

std::string HttpUrl(const config::ServerConfig& server, std::string_view path) {
  std::string url = TrimRight(server.base_url, "/");
  if (url.starts_with("wss://") || url.starts_with("ws://")) url = "http" + TrimPrefix(url, "ws");
  return url.append(path);
}

}  // namespace loom::skerrit::connector
