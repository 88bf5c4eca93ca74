#pragma once

#include <string>
#include <string_view>

#include "skerrit/config/config.h"

namespace loom::skerrit::connector {

// The address of the engine's WebSocket.
std::string SocketUrl(const config::ServerConfig& server);

// The address of one of the engine's HTTP routes: "wss" becomes "https", and "ws" "http".
std::string HttpUrl(const config::ServerConfig& server, std::string_view path);

}  // namespace loom::skerrit::connector
