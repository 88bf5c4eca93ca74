#include "base/http/byte_tunnel.h"

#include <array>
#include <string>
#include <type_traits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace loom::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr size_t kPieceBytes = 64 * 1024;
// How long `a` is read from after it was sent the answer in place of `b`, so that what it still
// sends does not reset its connection before it has read the answer.
constexpr auto kAnsweredLinger = std::chrono::seconds(2);

// Both sockets and the two directions between them; it lives as long as a direction still runs.
template <typename A, typename B>
class Tunnel : public std::enable_shared_from_this<Tunnel<A, B>> {
 public:
  Tunnel(A a, B b, TunnelTerms terms)
      : held_(std::move(terms.held)),
        unanswered_(std::move(terms.unanswered)),
        a_(std::move(a)),
        b_(std::move(b)),
        idle_timeout_(std::chrono::duration_cast<Clock::duration>(terms.idle_timeout)) {}

  void Start(std::string first) {
    WatchIdleness();
    if (first.empty()) {
      Pump(a_, b_, a_to_b_);
    } else {
      auto self = this->shared_from_this();
      auto bytes = std::make_shared<std::string>(std::move(first));
      asio::async_write(b_, asio::buffer(*bytes), [self, bytes](const error_code& error, size_t) {
        if (error) return self->Close();
        self->Pump(self->a_, self->b_, self->a_to_b_);
      });
    }
    Pump(b_, a_, b_to_a_);
  }

 private:
  using Buffer = std::array<char, kPieceBytes>;
  using Clock = std::chrono::steady_clock;

  // The timer keeps no tunnel alive: one that has ended takes it along.
  void WatchIdleness() {
    timer_.expires_at(last_carried_ + idle_timeout_);
    timer_.async_wait([weak = this->weak_from_this()](const error_code& error) {
      const auto self = weak.lock();
      if (error || !self) return;
      if (Clock::now() - self->last_carried_ >= self->idle_timeout_) return self->Close();
      self->WatchIdleness();
    });
  }

  // Whether `b` has ended or broken without a byte, where `a` is answered in its place.
  bool Unanswered() const { return !b_spoke_ && !unanswered_.empty(); }

  template <typename From, typename To>
  void Pump(From& from, To& to, Buffer& buffer) {
    auto self = this->shared_from_this();
    from.async_read_some(
        asio::buffer(buffer), [self, &from, &to, &buffer](const error_code& error, size_t size) {
          constexpr bool kFromB = std::is_same_v<From, B>;
          if (kFromB && error && self->Unanswered()) return self->Answer();
          if (error == asio::error::eof) {
            // `a` has said all: it is closed once it has been sent the answer.
            if (!kFromB && self->answering_) {
              self->a_ended_ = true;
              if (self->answered_) self->Close();
              return;
            }
            error_code ignored;
            to.shutdown(asio::socket_base::shutdown_send, ignored);
            return;
          }
          if (error) return self->Close();
          self->last_carried_ = Clock::now();
          if constexpr (kFromB) self->b_spoke_ = true;
          // Once answered in `b`'s place, what `a` sends is dropped.
          if (!kFromB && self->answering_) return self->Pump(from, to, buffer);
          asio::async_write(to, asio::buffer(buffer.data(), size),
                            [self, &from, &to, &buffer](const error_code& error, size_t) {
                              if (!kFromB && error && self->Unanswered()) {
                                self->Answer();
                                return self->Pump(from, to, buffer);
                              }
                              if (error) return self->Close();
                              self->last_carried_ = Clock::now();
                              self->Pump(from, to, buffer);
                            });
        });
  }

  // Sends `a` the answer in place of `b`, once, and closes both once `a` ends or a while later.
  void Answer() {
    if (answering_) return;
    answering_ = true;
    error_code ignored;
    b_.close(ignored);
    auto self = this->shared_from_this();
    asio::async_write(a_, asio::buffer(unanswered_), [self](const error_code& error, size_t) {
      if (error) return self->Close();
      error_code ignored;
      self->a_.shutdown(asio::socket_base::shutdown_send, ignored);
      self->answered_ = true;
      if (self->a_ended_) return self->Close();
      self->linger_.expires_after(kAnsweredLinger);
      self->linger_.async_wait([self](const error_code&) { self->Close(); });
    });
  }

  void Close() {
    error_code ignored;
    a_.close(ignored);
    b_.close(ignored);
    timer_.cancel();
    linger_.cancel();
  }

  const std::shared_ptr<void> held_;  // First, so that it goes once both sockets are closed.
  const std::string unanswered_;
  A a_;
  B b_;
  const Clock::duration idle_timeout_;
  asio::steady_timer timer_{a_.get_executor()};
  asio::steady_timer linger_{a_.get_executor()};
  bool b_spoke_ = false;    // whether `b` has sent a byte
  bool answering_ = false;  // whether `a` is answered in `b`'s place
  bool answered_ = false;   // whether that answer is sent
  bool a_ended_ = false;    // whether `a` has ended while it is answered so
  Clock::time_point last_carried_ = Clock::now();
  Buffer a_to_b_{};
  Buffer b_to_a_{};
};

template <typename A, typename B>
void Join(A a, B b, std::string first, TunnelTerms terms) {
  std::make_shared<Tunnel<A, B>>(std::move(a), std::move(b), std::move(terms))
      ->Start(std::move(first));
}

}  // namespace

void JoinSockets(Tcp::socket a, Local::socket b, std::string first, TunnelTerms terms) {
  Join(std::move(a), std::move(b), std::move(first), std::move(terms));
}

void JoinSockets(Local::socket a, Tcp::socket b, std::string first, TunnelTerms terms) {
  Join(std::move(a), std::move(b), std::move(first), std::move(terms));
}

}  // namespace loom::http
