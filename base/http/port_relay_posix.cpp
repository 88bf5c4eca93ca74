#include "base/http/port_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>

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

// Where a visitor is handed to, and who must have made and listen on the socket there.
struct Target {
  std::string socket_path;
  uid_t maker;
};

// How long a refused visitor's connection is read from and left unanswered after its refusal, so
// that what it sent meanwhile does not reset the connection before the refusal is read.
constexpr auto kRefusalLinger = std::chrono::seconds(2);

// The address of the other family that is the same place as `address`, where there is one: the
// loopback address and every address.
std::optional<asio::ip::address> TwinOf(const asio::ip::address& address) {
  if (address == asio::ip::address(asio::ip::address_v4::loopback())) {
    return asio::ip::address_v6::loopback();
  }
  if (address == asio::ip::address(asio::ip::address_v6::loopback())) {
    return asio::ip::address_v4::loopback();
  }
  if (address == asio::ip::address(asio::ip::address_v4::any())) {
    return asio::ip::address_v6::any();
  }
  if (address == asio::ip::address(asio::ip::address_v6::any())) {
    return asio::ip::address_v4::any();
  }
  return std::nullopt;
}

class Relay final : public PortRelay {
 public:
  Relay(Target target, RelayLimits limits, std::string refusal)
      : target_(std::make_shared<const Target>(std::move(target))),
        limits_(limits),
        refusal_(std::move(refusal)),
        open_(limits.max_connections) {}

  ~Relay() override { io_thread_.Stop(); }

  Result<void> Start(const std::string& host, int port) {
    if (port <= 0 || port > 65535) return Errorf("no such port {}", port);
    error_code error;
    if (!host.empty()) {
      const asio::ip::address address = asio::ip::make_address(host, error);
      if (error) return Errorf("listen at {}: {}", host, error.message());
      error = Open(Tcp::endpoint(address, port), false);
      if (error) return Errorf("listen on port {}: {}", port, error.message());
      // The same place by the other family is held too, or another user of the host could take it
      // there and answer whoever comes that way.
      if (const std::optional<asio::ip::address> twin = TwinOf(address)) {
        error = Open(Tcp::endpoint(*twin, port), false);
        if (error == boost::system::errc::address_not_available ||
            error == asio::error::address_family_not_supported) {
          listeners_.pop_back();
          log::Info("a hosted program's port is held on one family, as this host has no other",
                    {{"port", port}, {"address", twin->to_string()}, {"error", error.message()}});
        } else if (error) {
          return Errorf("listen on port {} at {}: {}", port, twin->to_string(), error.message());
        }
      }
    } else {
      // Both families on one socket where this host has IPv6, else IPv4 alone.
      error = Open(Tcp::endpoint(asio::ip::address_v6::any(), port), true);
      if (error == asio::error::address_family_not_supported) {
        listeners_.pop_back();
        error = Open(Tcp::endpoint(asio::ip::address_v4::any(), port), false);
      }
      if (error) return Errorf("listen on port {}: {}", port, error.message());
    }
    for (const std::unique_ptr<Listener>& listener : listeners_) {
      AcceptEach(listener->acceptor, listener->retry, [this](Tcp::socket client) {
        if (std::shared_ptr<void> held = open_.Take()) Forward(std::move(client), std::move(held));
      });
    }
    io_thread_.Start();
    return {};
  }

  Result<void> Retarget(std::string socket_path, std::optional<int> maker) override {
    auto target = TRY(TargetOf(std::move(socket_path), maker));
    const std::lock_guard lock(mutex_);
    target_ = std::make_shared<const Target>(std::move(target));
    return {};
  }

  static Result<Target> TargetOf(std::string socket_path, std::optional<int> maker) {
    if (maker && *maker < 0) return Errorf("no such user {}", *maker);
    return Target{std::move(socket_path), maker ? static_cast<uid_t>(*maker) : geteuid()};
  }

 private:
  // Adds a listener at `endpoint`; one of IPv6 there takes IPv4 too where `dual`, and only IPv6
  // otherwise, so that the IPv4 twin of its address is a listener of its own.
  error_code Open(const Tcp::endpoint& endpoint, bool dual) {
    Tcp::acceptor& acceptor = listeners_.emplace_back(std::make_unique<Listener>(io_))->acceptor;
    error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(!dual), error);
    acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    return error;
  }

  std::shared_ptr<const Target> CurrentTarget() const {
    const std::lock_guard lock(mutex_);
    return target_;
  }

  // The socket lies in a folder that the program may write, so it could be a link to any socket
  // of the host, which the relay would then open to whoever calls: only a socket itself is
  // connected to, through the descriptor that found it. Nor is a visitor handed to a socket that
  // another user made or listens on, who could otherwise answer in the program's place.
  void Forward(Tcp::socket client, std::shared_ptr<void> held) {
    const std::shared_ptr<const Target> target = CurrentTarget();
    auto caller = std::make_shared<Tcp::socket>(std::move(client));
    auto found =
        std::make_shared<Found>(open(target->socket_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat entry{};
    if (found->fd < 0 || fstat(found->fd, &entry) != 0 || !S_ISSOCK(entry.st_mode)) {
      return Refuse(std::move(caller), std::move(held));
    }
    if (entry.st_uid != target->maker) {
      Warn(*target, "its maker", entry.st_uid);
      return Refuse(std::move(caller), std::move(held));
    }
    auto inside = std::make_shared<Local::socket>(io_);
    inside->async_connect(
        Local::endpoint(fmt::format("/proc/self/fd/{}", found->fd)),
        [this, inside, caller, found, target,
         held = std::move(held)](const error_code& error) mutable {
          if (error) return Refuse(std::move(caller), std::move(held));
          ucred peer{};
          socklen_t size = sizeof peer;
          if (getsockopt(inside->native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            Warn(*target, "its listener", static_cast<uid_t>(-1));
            return Refuse(std::move(caller), std::move(held));
          }
          if (peer.uid != target->maker) {
            Warn(*target, "its listener", peer.uid);
            return Refuse(std::move(caller), std::move(held));
          }
          // A program that has not yet listened in its sandbox, or whose end closes the
          // connection before it answers, leaves the visitor the refusal, not a closed
          // connection.
          JoinSockets(std::move(*caller), std::move(*inside), {},
                      {.idle_timeout = limits_.idle_timeout,
                       .held = std::move(held),
                       .unanswered = refusal_});
        });
  }

  static void Warn(const Target& target, std::string_view what, uid_t uid) {
    log::Warn(
        "a visitor of a hosted program was refused: another user holds its relay's socket",
        {{"socket", target.socket_path},
         {"held_as", what},
         {"uid", uid == static_cast<uid_t>(-1) ? std::string("unknown") : std::to_string(uid)},
         {"expected_uid", std::to_string(target.maker)}});
  }

  // The visitor is sent the refusal, if there is one, and its connection closes unanswered as its
  // holders let go of it.
  void Refuse(std::shared_ptr<Tcp::socket> caller, std::shared_ptr<void> held) {
    if (refusal_.empty()) return;
    asio::async_write(
        *caller, asio::buffer(refusal_),
        [this, caller, held = std::move(held)](const error_code& error, size_t) mutable {
          if (error) return;
          error_code ignored;
          caller->shutdown(Tcp::socket::shutdown_send, ignored);
          auto linger = std::make_shared<asio::steady_timer>(io_, kRefusalLinger);
          linger->async_wait([caller, linger](const error_code&) {
            error_code ignored;
            caller->close(ignored);
          });
          Drain(std::move(caller), std::make_shared<std::array<char, 4096>>(), std::move(held));
        });
  }

  static void Drain(std::shared_ptr<Tcp::socket> caller,
                    std::shared_ptr<std::array<char, 4096>> buffer, std::shared_ptr<void> held) {
    caller->async_read_some(asio::buffer(*buffer), [caller, buffer, held = std::move(held)](
                                                       const error_code& error, size_t) mutable {
      if (!error) Drain(std::move(caller), std::move(buffer), std::move(held));
    });
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const Target> target_;  // Guarded by `mutex_`.
  const RelayLimits limits_;
  const std::string refusal_;
  ConnectionCount open_;
  IoThread io_thread_;
  asio::io_context& io_ = io_thread_.io();
  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
    Tcp::acceptor acceptor;
    asio::steady_timer retry;
  };
  std::vector<std::unique_ptr<Listener>> listeners_;  // Each address of the port held.
};

}  // namespace

Result<std::unique_ptr<PortRelay>> PortRelay::Listen(const std::string& host, int port,
                                                     std::string socket_path, RelayLimits limits,
                                                     std::optional<int> maker,
                                                     std::string refusal) {
  auto target = TRY(Relay::TargetOf(std::move(socket_path), maker), "relay to the hosted program");
  auto relay = std::make_unique<Relay>(std::move(target), limits, std::move(refusal));
  TRY(relay->Start(host, port), "relay to the hosted program");
  return relay;
}

}  // namespace loom::http
