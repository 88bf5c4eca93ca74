#include "base/http/client/websocket_client.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/http/client/system_roots.h"
#include "base/http/wire/url.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using TlsSocket = asio::ssl::stream<tcp::socket>;

// Carries the outcome of one asynchronous step from the socket's thread to a waiting caller.
class Completion {
 public:
  void Finish(ErrorCode outcome) {
    const std::lock_guard lock(mutex_);
    outcome_ = outcome;
    changed_.notify_all();
  }

  // Fails only when `ctx` ends first.
  Result<ErrorCode> Wait(const Context& ctx) {
    const auto wake = ctx.OnDone([this] {
      const std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return outcome_ || ctx.Done(); });
    if (!outcome_) return ctx.Check().error();
    return *outcome_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ErrorCode> outcome_;
};

// The same handler type for every step keeps the number of Beast instantiations down.
struct Signal {
  void operator()(ErrorCode outcome) const { completion->Finish(outcome); }
  void operator()(ErrorCode outcome, const auto& /*detail*/) const { completion->Finish(outcome); }

  std::shared_ptr<Completion> completion;
};

// `Socket` is a plain or a TLS socket. It is touched only by the connection's own thread, and every
// buffer that a step uses is a member, so a caller may stop waiting at any time.
template <typename Socket>
class Connection final : public WebSocketClient {
 public:
  static constexpr bool kTls = std::is_same_v<Socket, TlsSocket>;

  Connection(Url url, const WebSocketDial& dial)
      : url_(std::move(url)), stream_(MakeStream(dial)), thread_([this] { io_.run(); }) {
    stream_.read_message_max(dial.max_message_bytes);
    stream_.auto_fragment(false);
    stream_.set_option(beast::websocket::stream_base::decorator(
        [headers = dial.headers](beast::websocket::request_type& request) {
          request.set(beast::http::field::user_agent, "loomworks");
          for (const auto& [name, value] : headers) request.set(name, value);
        }));
  }

  ~Connection() override {
    io_.stop();
    thread_.join();
  }

  Result<void> Handshake(const Context& ctx, int* refusal_status) {
    TRY(Run(ctx, [this](Signal done) { ResolveAndConnect(std::move(done)); }));
    if constexpr (kTls) {
      TRY(Run(ctx, [this](Signal done) {
        SSL_set_tlsext_host_name(stream_.next_layer().native_handle(), url_.host.c_str());
        stream_.next_layer().async_handshake(TlsSocket::client, std::move(done));
      }));
    }
    const auto upgrade = Start([this](Signal done) {
      stream_.async_handshake(answer_, url_.HostPort(), url_.Target(), std::move(done));
    });
    const ErrorCode outcome = TRY(upgrade->Wait(ctx));
    if (outcome != beast::websocket::error::upgrade_declined) return Verdict(outcome);
    if (refusal_status != nullptr) *refusal_status = static_cast<int>(answer_.result_int());
    return Errorf("websocket: bad handshake (HTTP {})", answer_.result_int());
  }

  Result<std::string> Read(const Context& ctx) override {
    if (!reading_) StartReading();
    TRY(Verdict(TRY(reading_->Wait(ctx))));
    std::string message = beast::buffers_to_string(incoming_.data());
    incoming_.clear();
    StartReading();
    return message;
  }

  Result<void> Write(const Context& ctx, std::string_view text) override {
    TRY(ctx.Check());
    return Send(ctx, [this, text = std::string(text)](Signal done) mutable {
      outgoing_ = std::move(text);
      stream_.async_write(asio::buffer(outgoing_), std::move(done));
    });
  }

  void Close(const Context& ctx) override {
    std::ignore = Send(ctx, [this](Signal done) {
      stream_.async_close(beast::websocket::close_code::normal, std::move(done));
    });
    Abort();
  }

  void Abort() override {
    asio::post(io_, [this] {
      ErrorCode ignored;
      beast::get_lowest_layer(stream_).close(ignored);
    });
  }

 private:
  beast::websocket::stream<Socket, false> MakeStream(const WebSocketDial& dial) {
    if constexpr (kTls) {
      tls_.emplace(asio::ssl::context::tls_client);
      if (!dial.insecure_skip_verify) {
        TrustSystemRoots(tls_->native_handle());
        tls_->set_verify_mode(asio::ssl::verify_peer);
        tls_->set_verify_callback(asio::ssl::host_name_verification(url_.host));
      }
      return beast::websocket::stream<Socket, false>(io_, *tls_);
    } else {
      return beast::websocket::stream<Socket, false>(io_);
    }
  }

  void ResolveAndConnect(Signal done) {
    const std::string port = !url_.port.empty() ? url_.port : kTls ? "443" : "80";
    resolver_.async_resolve(url_.host, port, [this, done](ErrorCode failure, const auto& found) {
      if (failure) return done(failure);
      asio::async_connect(beast::get_lowest_layer(stream_), found, done);
    });
  }

  void StartReading() {
    reading_ = Start([this](Signal done) { stream_.async_read(incoming_, std::move(done)); });
  }

  // Runs one of the steps that must not overlap. Whoever gives up on its turn or on its step drops
  // the connection, which also ends the step that it was waiting for.
  Result<void> Send(const Context& ctx, std::function<void(Signal)> step) {
    const auto give_up = ctx.OnDone([this] { Abort(); });
    const std::lock_guard turn(send_mutex_);
    const ErrorCode outcome = Start(std::move(step))->Wait(Context::Background()).value();
    if (outcome) TRY(ctx.Check());
    return Verdict(outcome);
  }

  std::shared_ptr<Completion> Start(std::function<void(Signal)> step) {
    auto completion = std::make_shared<Completion>();
    asio::post(io_, [step = std::move(step), completion] { step(Signal{completion}); });
    return completion;
  }

  Result<void> Run(const Context& ctx, std::function<void(Signal)> step) {
    return Verdict(TRY(Start(std::move(step))->Wait(ctx)));
  }

  Result<void> Verdict(ErrorCode outcome) const {
    if (!outcome) return {};
    if (outcome != beast::websocket::error::closed) {
      return Error(kErrNetworkFailure).Reword("websocket: " + outcome.message());
    }
    const auto& [code, reason] = stream_.reason();
    return Error(kErrWebSocketClosed)
        .Reword(fmt::format("websocket: close {}{}{}", code, reason.empty() ? "" : ": ",
                            reason.c_str()));
  }

  const Url url_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{io_.get_executor()};
  tcp::resolver resolver_{io_};
  std::optional<asio::ssl::context> tls_;
  beast::websocket::stream<Socket, false> stream_;
  beast::websocket::response_type answer_;
  beast::flat_buffer incoming_;
  std::shared_ptr<Completion> reading_;
  std::mutex send_mutex_;
  std::string outgoing_;
  std::thread thread_;
};

template <typename Socket>
Result<std::unique_ptr<WebSocketClient>> Dial(const Context& ctx, const Url& url,
                                              const WebSocketDial& dial) {
  auto connection = std::make_unique<Connection<Socket>>(url, dial);
  TRY(connection->Handshake(ctx.WithTimeout(dial.handshake_timeout), dial.refusal_status),
      "dial {}", url.Origin());
  return std::unique_ptr<WebSocketClient>(std::move(connection));
}

}  // namespace

Result<std::unique_ptr<WebSocketClient>> WebSocketClient::Connect(const Context& ctx,
                                                                  const WebSocketDial& dial) {
  const auto url = Url::Parse(dial.url);
  if (!url || url->host.empty() || (url->scheme != "ws" && url->scheme != "wss")) {
    return Error(kErrUnsendable).Reword("malformed ws or wss URL");
  }
  for (const auto& [name, value] : dial.headers) {
    if (!IsValidHeader(name, value)) return Error(kErrUnsendable).Reword("invalid header field");
  }
  return url->scheme == "wss" ? Dial<TlsSocket>(ctx, *url, dial)
                              : Dial<tcp::socket>(ctx, *url, dial);
}

}  // namespace loom::http
