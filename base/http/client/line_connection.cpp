#include "base/http/client/line_connection.h"

#include <optional>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "base/core/text.h"
#include "base/http/client/errors.h"
#include "base/http/client/system_roots.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr size_t kMaxLineBytes = 64 << 10;

// The handler of every step.
struct Note {
  void operator()(ErrorCode code, const auto&... /*detail*/) const { *outcome = code; }

  std::optional<ErrorCode>* outcome;
};

// Runs each asynchronous step on the caller's thread, so that the context can interrupt it. An
// interrupted step is never resumed.
class Connection final : public LineConnection {
 public:
  Connection(Context ctx, std::string host) : ctx_(std::move(ctx)), host_(std::move(host)) {}

  Result<void> Open(int64_t port, const AddressGuard& guard) {
    std::vector<tcp::endpoint> admitted;
    std::optional<Error> refusal;
    TRY(Run([&](Note done) {
      resolver_.async_resolve(
          host_, std::to_string(port), [&, done](ErrorCode failure, const auto& found) {
            if (failure) return done(failure);
            for (const auto& entry : found) {
              const Result<void> verdict =
                  guard ? guard(entry.endpoint().address().to_string()) : Result<void>();
              if (verdict) admitted.push_back(entry.endpoint());
              if (!verdict && !refusal) refusal = verdict.error();
            }
            done({});
          });
    }));
    if (admitted.empty() && refusal) return *refusal;
    return Run([&](Note done) { asio::async_connect(socket_, admitted, done); });
  }

  Result<void> StartTls() override {
    asio::ssl::context settings(asio::ssl::context::tls_client);
    TrustSystemRoots(settings.native_handle());
    tls_.emplace(socket_, settings);
    tls_->set_verify_mode(asio::ssl::verify_peer);
    tls_->set_verify_callback(asio::ssl::host_name_verification(host_));
    SSL_set_tlsext_host_name(tls_->native_handle(), host_.c_str());
    incoming_.clear();
    return Run([&](Note done) { tls_->async_handshake(asio::ssl::stream_base::client, done); });
  }

  bool encrypted() const override { return tls_.has_value(); }

  Result<std::string> ReadLine() override {
    TRY(Transfer([&](auto& stream, Note done) {
      asio::async_read_until(stream, asio::dynamic_buffer(incoming_, kMaxLineBytes), '\n', done);
    }));
    const size_t end = incoming_.find('\n');
    std::string line = TrimSuffix(incoming_.substr(0, end), "\r");
    incoming_.erase(0, end + 1);
    return line;
  }

  Result<void> Write(std::string_view bytes) override {
    return Transfer(
        [&](auto& stream, Note done) { asio::async_write(stream, asio::buffer(bytes), done); });
  }

 private:
  Result<void> Transfer(const auto& step) {
    return Run([&](Note done) { tls_ ? step(*tls_, done) : step(socket_, done); });
  }

  Result<void> Run(const std::function<void(Note)>& step) {
    TRY(ctx_.Check());
    std::optional<ErrorCode> outcome;
    io_.restart();
    step(Note{&outcome});
    const auto interrupt = ctx_.OnDone([this] { io_.stop(); });
    io_.run();
    if (!outcome) return ctx_.Check();
    if (*outcome) return Error(kErrNetworkFailure).Reword(outcome->message());
    return {};
  }

  const Context ctx_;
  const std::string host_;
  asio::io_context io_{1};
  tcp::resolver resolver_{io_};
  tcp::socket socket_{io_};
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;
  std::string incoming_;
};

}  // namespace

Result<std::unique_ptr<LineConnection>> LineConnection::Connect(const Context& ctx,
                                                                const std::string& host,
                                                                int64_t port,
                                                                const AddressGuard& guard) {
  auto connection = std::make_unique<Connection>(ctx, host);
  TRY(connection->Open(port, guard), "dial tcp {}:{}", host.contains(':') ? "[" + host + "]" : host,
      port);
  return std::unique_ptr<LineConnection>(std::move(connection));
}

}  // namespace loom::http
