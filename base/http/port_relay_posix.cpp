#include "base/http/port_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>

#include "base/core/text.h"
#include "base/http/byte_tunnel.h"
#include "base/log/log.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A descriptor that only names a file, closed with its last holder.
struct Found {
  explicit Found(int descriptor) : fd(descriptor) {}
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;
  ~Found() {
    if (fd >= 0) close(fd);
  }
  const int fd;
};

class Relay final : public PortRelay {
 public:
  Relay(std::string socket_path, RelayLimits limits, uid_t maker)
      : socket_path_(std::move(socket_path)),
        limits_(limits),
        maker_(maker),
        open_(limits.max_connections) {}

  ~Relay() override { io_thread_.Stop(); }

  Result<void> Start(const std::string& host, int port) {
    if (port <= 0 || port > 65535) return Errorf("no such port {}", port);
    error_code error;
    if (!host.empty()) {
      const asio::ip::address address = asio::ip::make_address(host, error);
      if (error) return Errorf("listen at {}: {}", host, error.message());
      error = Open(Tcp::endpoint(address, port), false);
    } else {
      // Both families on one socket where this host has IPv6, else IPv4 alone.
      error = Open(Tcp::endpoint(asio::ip::address_v6::any(), port), true);
      if (error == asio::error::address_family_not_supported) {
        error = Open(Tcp::endpoint(asio::ip::address_v4::any(), port), false);
      }
    }
    if (error) return Errorf("listen on port {}: {}", port, error.message());
    AcceptEach(acceptor_, retry_, [this](Tcp::socket client) {
      if (std::shared_ptr<void> held = open_.Take()) Forward(std::move(client), std::move(held));
    });
    io_thread_.Start();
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

  // The socket lies in a folder that the program may write, so it could be a link to any socket
  // of the host, which the relay would then open to whoever calls: only a socket itself is
  // connected to, through the descriptor that found it. Nor is a visitor handed to a socket that
  // another user made or listens on, who could otherwise answer in the program's place.
  void Forward(Tcp::socket client, std::shared_ptr<void> held) {
    auto found =
        std::make_shared<Found>(open(socket_path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat entry{};
    if (found->fd < 0 || fstat(found->fd, &entry) != 0 || !S_ISSOCK(entry.st_mode)) return;
    if (entry.st_uid != maker_) return Refuse("its maker", entry.st_uid);
    auto inside = std::make_shared<Local::socket>(io_);
    auto caller = std::make_shared<Tcp::socket>(std::move(client));
    inside->async_connect(
        Local::endpoint(fmt::format("/proc/self/fd/{}", found->fd)),
        [this, inside, caller, found, held = std::move(held)](const error_code& error) mutable {
          if (error) return;  // The caller's connection closes with it.
          ucred peer{};
          socklen_t size = sizeof peer;
          if (getsockopt(inside->native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            return Refuse("its listener", static_cast<uid_t>(-1));
          }
          if (peer.uid != maker_) return Refuse("its listener", peer.uid);
          JoinSockets(std::move(*caller), std::move(*inside), {},
                      {.idle_timeout = limits_.idle_timeout, .held = std::move(held)});
        });
  }

  // The visitor's connection closes unanswered as its holders let go of it.
  void Refuse(std::string_view what, uid_t uid) const {
    log::Warn(
        "a visitor of a hosted program was refused: another user holds its relay's socket",
        {{"socket", socket_path_},
         {"held_as", what},
         {"uid", uid == static_cast<uid_t>(-1) ? std::string("unknown") : std::to_string(uid)},
         {"expected_uid", std::to_string(maker_)}});
  }

  const std::string socket_path_;
  const RelayLimits limits_;
  const uid_t maker_;
  ConnectionCount open_;
  IoThread io_thread_;
  asio::io_context& io_ = io_thread_.io();
  Tcp::acceptor acceptor_{io_};
  asio::steady_timer retry_{io_};
};

}  // namespace

Result<std::unique_ptr<PortRelay>> PortRelay::Listen(const std::string& host, int port,
                                                     std::string socket_path, RelayLimits limits,
                                                     std::optional<int> maker) {
  if (maker && *maker < 0) return Errorf("relay to the hosted program: no such user {}", *maker);
  auto relay = std::make_unique<Relay>(std::move(socket_path), limits,
                                       maker ? static_cast<uid_t>(*maker) : geteuid());
  TRY(relay->Start(host, port), "relay to the hosted program");
  return relay;
}

}  // namespace loom::http
