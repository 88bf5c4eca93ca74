#pragma once

// Only the server's own sources include this, so that Asio stays out of every other header.
#include <boost/asio/ip/tcp.hpp>

#include "base/http/open_connections.h"

namespace loom::http {

// A client's socket, with its place among the server's open connections. Its executor is a strand
// of its own.
struct AcceptedSocket {
  boost::asio::ip::tcp::socket socket;
  OpenConnections::Place place;
};

}  // namespace loom::http
