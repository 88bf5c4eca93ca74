#include "base/http/server.h"

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/http/accepted_socket.h"
#include "base/http/connection.h"
#include "base/log/log.h"
#include "base/os/descriptor_limit.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr int kMaxPort = 65535;
// Accepting fails when the process is out of descriptors; trying again at once would only spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// Refused connections are logged at most this often, as a flood would fill the log.
constexpr auto kRefusalLogInterval = std::chrono::minutes(1);

// The bounds of connections, lowered to fit the process's descriptor limit, so that its database
// connections, files and children keep a quarter of the descriptors however many clients come.
OpenConnections::Caps FittedCaps(const ServerOptions& options) {
  OpenConnections::Caps caps{.total = options.max_conns, .waiting = options.max_waiting_conns};
  const auto descriptors = os::DescriptorLimit();
  if (!descriptors) return caps;
  const int64_t total = std::max<int64_t>(*descriptors * 3 / 4, 1);
  const int64_t waiting = std::max<int64_t>(*descriptors / 4, 1);
  if (caps.total <= 0 || caps.total > total || caps.waiting <= 0 || caps.waiting > waiting) {
    caps.total = caps.total <= 0 ? total : std::min(caps.total, total);
    caps.waiting = caps.waiting <= 0 ? waiting : std::min(caps.waiting, waiting);
    log::Warn("http: the bounds of connections are lowered to fit the descriptor limit",
              {{"max_conns", caps.total},
               {"max_waiting_conns", caps.waiting},
               {"descriptors", *descriptors}});
  }
  return caps;
}

// A socket thread with a queue of its own and a worker pool of its own for the handlers of its
// connections, so that no two socket threads contend for a queue or a pool.
struct Loop {
  asio::io_context io{1};  // Run by `thread` alone.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  WorkerPool workers;
  std::jthread thread;  // Ends once `keep_running` is reset and the last connection has gone.
};

std::vector<std::unique_ptr<Loop>> MakeLoops() {
  std::vector<std::unique_ptr<Loop>> loops(std::max(std::thread::hardware_concurrency(), 1U));
  for (auto& loop : loops) loop = std::make_unique<Loop>();
  return loops;
}

class AsioServer final : public Server {
 public:
  AsioServer(const Router& router, const ServerOptions& options)
      : state_{.router = router, .options = options, .open = OpenConnections(FittedCaps(options))} {
  }

  ~AsioServer() override {
    if (!loops_.front()->thread.joinable()) return;
    StopAccepting();
    state_.peers.StopAll(StopMode::kCut);
    state_.peers.WaitUntilEmpty();
    for (const auto& loop : loops_) loop->keep_running.reset();
    for (const auto& loop : loops_) loop->thread.join();
  }

  Result<void> Listen() {
    const ServerOptions& options = state_.options;
    if (options.port < 0 || options.port > kMaxPort) return Errorf("invalid port {}", options.port);
    ErrorCode error;
    const asio::ip::address address = OpenAcceptor(error);
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind({address, static_cast<uint16_t>(options.port)}, error);
    if (!error) acceptor_.listen(tcp::acceptor::max_listen_connections, error);
    if (!error) port_ = acceptor_.local_endpoint(error).port();
    if (error) return Errorf("listen tcp {}:{}: {}", options.host, options.port, error.message());
    return {};
  }

  void Serve() {
    Accept();
    for (const auto& loop : loops_) loop->thread = std::jthread([&io = loop->io] { io.run(); });
  }

  int port() const override { return port_; }

  Result<void> Shutdown(Duration timeout) override {
    StopAccepting();
    state_.peers.StopAll(StopMode::kDrain);
    if (state_.peers.WaitUntilEmpty(timeout)) return {};
    state_.peers.StopAll(StopMode::kCut);
    return Error(ErrorKind::kDeadline, "context deadline exceeded");
  }

 private:
  // Gives the address to bind. Every interface means both IP versions where the host has both.
  asio::ip::address OpenAcceptor(ErrorCode& error) {
    if (!state_.options.host.empty()) {
      const auto address = asio::ip::make_address(state_.options.host, error);
      if (!error) acceptor_.open(address.is_v4() ? tcp::v4() : tcp::v6(), error);
      return address;
    }
    if (!acceptor_.open(tcp::v6(), error)) {
      acceptor_.set_option(asio::ip::v6_only(false), error);
      return asio::ip::address_v6::any();
    }
    acceptor_.open(tcp::v4(), error);
    return asio::ip::address_v4::any();
  }

  // Deals the connections out to the loops in turn.
  void Accept() {
    Loop& loop = *loops_[next_loop_];
    next_loop_ = (next_loop_ + 1) % loops_.size();
    const asio::any_io_executor strand = asio::make_strand(loop.io);
    acceptor_.async_accept(strand, [this, &loop](ErrorCode error, tcp::socket socket) {
      if (!acceptor_.is_open()) return;
      if (error) return AcceptLater(error);
      if (auto place = state_.open.Admit()) {
        ServeHttp(state_, {std::move(socket), std::move(*place)}, loop.workers);
      } else {
        Refuse(std::move(socket));
      }
      Accept();
    });
  }

  // Every place is held by a connection that is past its request's head.
  void Refuse(tcp::socket socket) {
    ErrorCode ignored;
    socket.close(ignored);
    const auto now = std::chrono::steady_clock::now();
    if (now < next_refusal_log_) return;
    next_refusal_log_ = now + kRefusalLogInterval;
    log::Warn("http: a connection is refused, as every place is taken by a request or a WebSocket",
              {{"max_conns", state_.open.caps().total}});
  }

  void AcceptLater(ErrorCode error) {
    log::Warn("http: accept failed", {{"error", error.message()}});
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([this](ErrorCode) {
      if (acceptor_.is_open()) Accept();
    });
  }

  // No connection is added after this has returned.
  void StopAccepting() {
    const auto closed = std::make_shared<std::latch>(1);
    asio::post(acceptor_.get_executor(), [this, closed] {
      ErrorCode ignored;
      acceptor_.close(ignored);
      closed->count_down();
    });
    closed->wait();
  }

  const std::vector<std::unique_ptr<Loop>> loops_ = MakeLoops();  // As many as there are cores.
  size_t next_loop_ = 0;                                          // The acceptor's.
  tcp::acceptor acceptor_{asio::make_strand(loops_.front()->io)};
  asio::steady_timer retry_timer_{acceptor_.get_executor()};
  std::chrono::steady_clock::time_point next_refusal_log_;  // The acceptor's.
  ServerState state_;
  int port_ = 0;
};

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(const Router& router, const ServerOptions& options) {
  auto server = std::make_unique<AsioServer>(router, options);
  TRY(server->Listen());
  server->Serve();
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace loom::http
