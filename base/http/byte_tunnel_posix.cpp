#include "base/http/byte_tunnel.h"

#include <array>
#include <string>

#include <boost/asio/write.hpp>

namespace loom::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr size_t kPieceBytes = 64 * 1024;

// Both sockets and the two directions between them; it lives as long as a direction still runs.
template <typename A, typename B>
class Tunnel : public std::enable_shared_from_this<Tunnel<A, B>> {
 public:
  Tunnel(A a, B b) : a_(std::move(a)), b_(std::move(b)) {}

  void Start(std::string first) {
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

  template <typename From, typename To>
  void Pump(From& from, To& to, Buffer& buffer) {
    auto self = this->shared_from_this();
    from.async_read_some(
        asio::buffer(buffer), [self, &from, &to, &buffer](const error_code& error, size_t size) {
          if (error == asio::error::eof) {
            error_code ignored;
            to.shutdown(asio::socket_base::shutdown_send, ignored);
            return;
          }
          if (error) return self->Close();
          asio::async_write(to, asio::buffer(buffer.data(), size),
                            [self, &from, &to, &buffer](const error_code& error, size_t) {
                              if (error) return self->Close();
                              self->Pump(from, to, buffer);
                            });
        });
  }

  void Close() {
    error_code ignored;
    a_.close(ignored);
    b_.close(ignored);
  }

  A a_;
  B b_;
  Buffer a_to_b_{};
  Buffer b_to_a_{};
};

template <typename A, typename B>
void Join(A a, B b, std::string first) {
  std::make_shared<Tunnel<A, B>>(std::move(a), std::move(b))->Start(std::move(first));
}

}  // namespace

void JoinSockets(asio::ip::tcp::socket a, asio::local::stream_protocol::socket b,
                 std::string first) {
  Join(std::move(a), std::move(b), std::move(first));
}

void JoinSockets(asio::local::stream_protocol::socket a, asio::ip::tcp::socket b,
                 std::string first) {
  Join(std::move(a), std::move(b), std::move(first));
}

}  // namespace loom::http
