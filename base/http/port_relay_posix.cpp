#include "base/http/port_relay.h"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "base/core/text.h"
#include "base/http/byte_tunnel.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Local = asio::local::stream_protocol;
using Tcp = asio::ip::tcp;

class Relay final : public PortRelay {
 public:
  explicit Relay(std::string socket_path) : socket_path_(std::move(socket_path)) {}

  ~Relay() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Result<void> Start(int port) {
    if (port <= 0 || port > 65535) return Errorf("no such port {}", port);
    // Both families on one socket where this host has IPv6, else IPv4 alone.
    error_code error = Open(Tcp::endpoint(asio::ip::address_v6::any(), port), true);
    if (error == asio::error::address_family_not_supported) {
      error = Open(Tcp::endpoint(asio::ip::address_v4::any(), port), false);
    }
    if (error) return Errorf("listen on port {}: {}", port, error.message());
    Accept();
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

 private:
  error_code Open(const Tcp::endpoint& endpoint, bool dual) {
    error_code error;
    acceptor_.close(error);
    acceptor_.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (dual) acceptor_.set_option(asio::ip::v6_only(false), error);
    acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    return error;
  }

  void Accept() {
    acceptor_.async_accept([this](const error_code& error, Tcp::socket client) {
      if (error == asio::error::operation_aborted) return;
      if (!error) Forward(std::move(client));
      Accept();
    });
  }

  void Forward(Tcp::socket client) {
    auto inside = std::make_shared<Local::socket>(io_);
    auto caller = std::make_shared<Tcp::socket>(std::move(client));
    inside->async_connect(Local::endpoint(socket_path_), [inside, caller](const error_code& error) {
      if (error) return;  // The caller's connection closes with it.
      JoinSockets(std::move(*caller), std::move(*inside));
    });
  }

  const std::string socket_path_;
  asio::io_context io_;
  Tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<PortRelay>> PortRelay::Listen(int port, std::string socket_path) {
  auto relay = std::make_unique<Relay>(std::move(socket_path));
  TRY(relay->Start(port), "relay to the hosted program");
  return relay;
}

}  // namespace loom::http
