#pragma once

// What the relays of this package share. Only their own sources include this, so that Asio stays
// out of every other header.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/core/duration.h"

namespace loom::http {

// The two kinds of socket that a relay joins.
using Local = boost::asio::local::stream_protocol;
using Tcp = boost::asio::ip::tcp;

// What a tunnel keeps to: it is closed once it has carried nothing either way for `idle_timeout`,
// and holds `held` until both its sockets are closed. Where `b` ends or breaks before it has sent a
// byte, `a` is sent `unanswered` in place of that end, where it is not empty: `a` is then shut for
// writing, what it still sends is read and dropped, and it is closed once it ends or a while later.
struct TunnelTerms {
  Duration idle_timeout;
  std::shared_ptr<void> held;
  std::string unanswered;
};

// Carries bytes both ways between two connected sockets until both sides have ended, on the
// sockets' own executor, which must run on one thread. An end of one side's stream is passed on
// as an end of writing to the other; a broken side closes both. `first` is sent to `b` before
// anything that `a` sends.
void JoinSockets(Tcp::socket a, Local::socket b, std::string first, TunnelTerms terms);
void JoinSockets(Local::socket a, Tcp::socket b, std::string first, TunnelTerms terms);

// Counts the open connections of one listener, up to a most. Thread-safe.
class ConnectionCount {
 public:
  explicit ConnectionCount(int most) : most_(most) {}

  // Held while a connection is open, and counted until the last copy is gone; none when `most`
  // are open already.
  std::shared_ptr<void> Take() {
    if (open_->fetch_add(1) >= most_) {
      open_->fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<void>(open_.get(), [open = open_](void*) { open->fetch_sub(1); });
  }

 private:
  const int most_;
  const std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
};

// An I/O context and the one thread that runs it, which Stop and the destructor stop and join.
class IoThread {
 public:
  IoThread() = default;
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  ~IoThread() { Stop(); }

  boost::asio::io_context& io() { return io_; }
  void Start() {
    thread_ = std::thread([this] { io_.run(); });
  }
  void Stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  boost::asio::io_context io_;
  std::thread thread_;
};

// Gives each connection that `acceptor` accepts to `take`, until the acceptor closes or its context
// stops. A failed accept, as when this process has no descriptor left, is tried again a little
// later on `retry`, a timer that lives as long as the acceptor: at once, it would fail again at
// once, for as long as the cause lasts. The wait takes no memory and no descriptor.
template <typename Acceptor, typename Take>
void AcceptEach(Acceptor& acceptor, boost::asio::steady_timer& retry, Take take) {
  acceptor.async_accept([&acceptor, &retry, take = std::move(take)](
                            const boost::system::error_code& error,
                            typename Acceptor::protocol_type::socket client) mutable {
    if (error == boost::asio::error::operation_aborted) return;
    if (!error) {
      take(std::move(client));
      return AcceptEach(acceptor, retry, std::move(take));
    }
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([&acceptor, &retry,
                      take = std::move(take)](const boost::system::error_code& error) mutable {
      if (!error && acceptor.is_open()) AcceptEach(acceptor, retry, std::move(take));
    });
  });
}

}  // namespace loom::http
