#pragma once

// Only the server's own sources include this, so that Asio stays out of every other header.
#include <boost/asio/ip/tcp.hpp>

namespace loom::http {

// A client's socket. Its executor is a strand of its own.
struct AcceptedSocket {
  boost::asio::ip::tcp::socket socket;
};

}  // namespace loom::http
