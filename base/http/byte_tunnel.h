#pragma once

// Only the relays' own sources include this, so that Asio stays out of every other header.
#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace loom::http {

// Carries bytes both ways between two connected sockets until both sides have ended, on the
// sockets' own executor. An end of one side's stream is passed on as an end of writing to the
// other; a broken side closes both. `first` is sent to `b` before anything that `a` sends.
void JoinSockets(boost::asio::ip::tcp::socket a, boost::asio::local::stream_protocol::socket b,
                 std::string first = {});
void JoinSockets(boost::asio::local::stream_protocol::socket a, boost::asio::ip::tcp::socket b,
                 std::string first = {});

}  // namespace loom::http
