/*
 * Carries each client of a Unix socket through a chain of asynchronous steps: the peer's user is
 * checked, a place is taken, the head is read and parsed, its host is resolved and judged, and the
 * upstream socket is connected and joined to the client's. One shared Exchange passes from handler
 * to handler and holds the sockets, buffer and place until the tunnel takes over or the last
 * handler lets go. Socket work stays on the io context; blocking lookups and the guard run on a
 * pool, which posts its results back. A step that fails either answers through Refuse or simply
 * drops the exchange.
 */
#include "base/http/outbound_proxy.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "base/core/text.h"
#include "base/http/byte_tunnel.h"
#include "base/http/wire/url.h"
#include "base/os/host_addresses.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// The cap of an exchange's buffer. When 65536 bytes have come with no blank line among them, the
// read ends with not_found and the client gets 431.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// Up to four lookups run at once and further ones queue. The guard is called on these threads, so
// it must bear four calls at the same time.
constexpr int kResolverThreads = 4;

// Request headers that speak to the proxy, or of a connection that is not kept.
bool IsHopHeader(std::string_view line) {
  // A line without a colon is taken whole as the name, since substr then runs to the end.
  // "Proxy-Connection: keep-alive" is compared as "proxy-connection".
  const std::string name = ToLower(Trim(line.substr(0, line.find(':'))));
  return name == "proxy-connection" || name == "proxy-authorization" || name == "connection" ||
         name == "keep-alive";
}

// The length counts the newline added to the text: "none" gives a body of 5 bytes.
std::string Answer(int status, std::string_view reason, std::string_view text) {
  const std::string body = fmt::format("{}\n", text);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, reason, body.size(), body);
}

// Where a request asks to go, and what is sent there first.
struct Destination {
  std::string host;
  std::string port;
  bool tunnel = false;
  std::string head;  // Of a forwarded request, with its target in origin form.
};

// Takes a head that ends with its blank line and gives a tunnel's host and port, or a forwarded
// request rewritten for the server itself. An error's text becomes the body of a 400.
Result<Destination> DestinationOf(std::string_view head) {
  const std::vector<std::string> lines = Split(head.substr(0, head.find("\r\n\r\n")), "\r\n");
  const std::vector<std::string> words = Split(lines.front(), " ");
  if (words.size() != 3 || !words[2].starts_with("HTTP/1.")) return Error("malformed request line");
  const std::string& method = words[0];
  if (method == "CONNECT") {
    // The target of CONNECT is a bare "host:port"; the scheme put before it lets the URL parser
    // take it apart. Anything parsed as a path is refused below.
    const Url url = TRY(Url::Parse("tcp://" + words[1]));
    if (url.host.empty() || url.port.empty() || !url.path.empty()) {
      return Error("CONNECT needs a host and a port");
    }
    return Destination{.host = url.host, .port = url.port, .tunnel = true};
  }
  const Url url = TRY(Url::Parse(words[1]));
  if (url.scheme != "http" || url.host.empty()) {
    return Error("only absolute http URLs are forwarded; use CONNECT for TLS");
  }
  // A URL without a port goes to 80, while CONNECT has no default and must name one.
  Destination destination{.host = url.host, .port = url.port.empty() ? "80" : url.port};
  destination.head = fmt::format("{} {} {}\r\n", method, url.Target(), words[2]);
  bool has_host = false;
  // Starts past the request line. The other headers keep their order and spelling, and a Host that
  // the client sent is kept rather than doubled.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (IsHopHeader(lines[i])) continue;
    has_host |= ToLower(Trim(lines[i].substr(0, lines[i].find(':')))) == "host";
    destination.head += lines[i] + "\r\n";
  }
  if (!has_host) destination.head += fmt::format("Host: {}\r\n", url.HostPort());
  // Stands in for the Connection header dropped above. Once the sockets are joined nothing here
  // parses a second request, so the server is asked to close after its answer.
  destination.head += "Connection: close\r\n\r\n";
  return destination;
}

// The guard's verdict, and a refusal of this host's own public addresses, where the guard sees just
// any public address: behind one, the engine and the host's other services listen too.
Result<void> JudgeAddress(const AddressGuard& guard, const std::string& address) {
  // The guard comes first, so its own error is what the client reads. An admitted address that is
  // not public, such as a listed loopback one, passes without the check against the host's own.
  TRY(guard(address));
  if (ScopeOfAddress(address) != AddressScope::kPublic) return {};
  // An IPv4 address inside an IPv6 one reaches the IPv4 one.
  asio::ip::address parsed = asio::ip::make_address(address);
  // The comparison below is between texts, so "::ffff:a.b.c.d" has to become "a.b.c.d" to match
  // the host's IPv4 address.
  if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
    parsed = asio::ip::make_address_v4(asio::ip::v4_mapped, parsed.to_v6());
  }
  const std::vector<std::string> own = os::HostAddresses();
  if (std::ranges::find(own, parsed.to_string()) != own.end()) {
    return Errorf("access to {} is blocked: it is an address of this host", Quote(address));
  }
  return {};
}

// The addresses of `host` that the guard admits, or the guard's first refusal.
Result<std::vector<Tcp::endpoint>> Admitted(const AddressGuard& guard,
                                            const Destination& destination) {
  const int port = std::atoi(destination.port.c_str());
  // Checked before the cast to 16 bits, in which 65536 would become 0. A port that is no number
  // reads as 0 and is refused here too.
  if (port <= 0 || port > 65535) return Errorf("no such port {}", Quote(destination.port));
  const std::vector<std::string> addresses = ResolveHost(destination.host);
  if (addresses.empty()) return Errorf("cannot resolve {}", Quote(destination.host));
  std::vector<Tcp::endpoint> admitted;
  std::optional<Error> refusal;
  for (const std::string& address : addresses) {
    // One refused address does not rule out the host: of two addresses with one refused, the other
    // is still used. Only the first refusal is kept for the answer.
    if (Result<void> verdict = JudgeAddress(guard, address); !verdict) {
      if (!refusal) refusal = std::move(verdict.error());
      continue;
    }
    // The judged address itself becomes the endpoint. Connecting by name instead would look it up
    // again and could reach an address that was never judged.
    admitted.emplace_back(asio::ip::make_address(address), static_cast<uint16_t>(port));
  }
  // There was at least one address and none was admitted, so each was refused and `refusal` is
  // set.
  if (admitted.empty()) return std::unexpected(std::move(*refusal));
  return admitted;
}

// The host user of the process at the other end of `client`, as it was when it connected; none
// where the system does not say.
std::optional<int> PeerUser(Local::socket& client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(client.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      size != sizeof peer) {
    return std::nullopt;
  }
  return static_cast<int>(peer.uid);
}

// Handlers capture `this` without owning it, so the proxy must outlive all work on both the io
// context and the pool.
class Proxy final : public OutboundProxy {
 public:
  Proxy(std::string socket_path, AddressGuard guard, RelayLimits limits, PeerUsers admits)
      : socket_path_(std::move(socket_path)),
        guard_(std::move(guard)),
        limits_(limits),
        admits_(std::move(admits)),
        open_(limits.max_connections) {}

  // Stops the socket handlers, then waits for the lookups, which still use guard_ and post to io_;
  // both are members and exist until this body has ended.
  ~Proxy() override {
    io_thread_.Stop();
    resolvers_.join();
    unlink(socket_path_.c_str());
  }

  Result<void> Start() {
    error_code error;
    // bind fails on a path that already exists, even one left by a proxy that is gone.
    unlink(socket_path_.c_str());
    acceptor_.open(Local(), error);
    // Each step runs only if those before it succeeded, so `error` holds the first failure.
    if (!error) acceptor_.bind(Local::endpoint(socket_path_), error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return Errorf("listen on {}: {}", Quote(socket_path_), error.message());
    // The programs that use it run as users of their own.
    if (chmod(socket_path_.c_str(), 0666) != 0) {
      return Errorf("open {} to everyone: {}", Quote(socket_path_), std::strerror(errno));
    }
    AcceptEach(acceptor_, retry_, [this](Local::socket client) {
      auto exchange = std::make_shared<Exchange>(io_);
      exchange->client = std::move(client);
      // The user is checked before a place is taken, so refused users use up none of the
      // connections counted in open_.
      if (!MayUse(exchange->client)) {
        return Refuse(exchange, 403, "Forbidden",
                      "this proxy serves only the host users that it was opened for");
      }
      exchange->held = open_.Take();
      if (!exchange->held) {
        return Refuse(exchange, 503, "Service Unavailable",
                      "the outbound proxy has too many connections; try again later");
      }
      ReadHead(exchange);
    });
    // Started only when the socket is listening, open to its users and has an accept pending.
    io_thread_.Start();
    return {};
  }

  const std::string& socket_path() const override { return socket_path_; }

 private:
  // One client's connection while its request is read and its destination found.
  struct Exchange {
    explicit Exchange(asio::io_context& io) : client(io), timer(io), upstream(io) {}
    // This connection's place among those that the proxy may hold; first, so that it goes once
    // both sockets are closed.
    std::shared_ptr<void> held;
    Local::socket client;
    asio::steady_timer timer;
    asio::streambuf buffer{kMaxHeadBytes};
    Tcp::socket upstream;
    Destination destination;
  };

  // Ends the exchange unless it has gone on to a tunnel or an answer within `limit`. The timer
  // keeps no exchange alive: one whose client has gone is let go at once, with its place.
  static void Arm(const std::shared_ptr<Exchange>& exchange, Duration limit) {
    // Setting a new expiry cancels the wait before it, so an exchange has one limit at a time.
    exchange->timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(limit));
    exchange->timer.async_wait([weak = std::weak_ptr(exchange)](const error_code& error) {
      const auto exchange = weak.lock();
      if (error || !exchange) return;
      error_code ignored;
      // Closing the sockets makes the pending read or connect fail, and its handler then lets go
      // of the exchange. The client sees a close, not an answer.
      exchange->client.close(ignored);
      exchange->upstream.close(ignored);
    });
  }

  // A peer whose user is unknown is refused. With an empty `admits_`, only the proxy's own
  // effective user passes.
  bool MayUse(Local::socket& client) const {
    const std::optional<int> user = PeerUser(client);
    if (!user) return false;
    return *user == static_cast<int>(geteuid()) || (admits_ && admits_(*user));
  }

  void ReadHead(const std::shared_ptr<Exchange>& exchange) {
    Arm(exchange, limits_.head_timeout);
    asio::async_read_until(
        exchange->client, exchange->buffer, "\r\n\r\n",
        [this, exchange](const error_code& error, size_t head_size) {
          if (error == asio::error::not_found) {
            return Refuse(exchange, 431, "Request Header Fields Too Large",
                          "the request's head is too large");
          }
          // The client has gone or the head's time ran out; returning drops the exchange and frees
          // its place.
          if (error) return;
          const auto data = exchange->buffer.data();
          const std::string head(asio::buffers_begin(data), asio::buffers_begin(data) + head_size);
          // A read may bring more than the head. Only the head is consumed, and what follows stays
          // in the buffer for Connect to pass on.
          exchange->buffer.consume(head_size);
          Result<Destination> destination = DestinationOf(head);
          if (!destination) {
            return Refuse(exchange, 400, "Bad Request", destination.error().text());
          }
          exchange->destination = std::move(*destination);
          Resolve(exchange);
        });
  }

  // Names are resolved and judged apart from the sockets, which a slow resolver would hold up.
  void Resolve(const std::shared_ptr<Exchange>& exchange) {
    asio::post(resolvers_, [this, exchange] {
      Result<std::vector<Tcp::endpoint>> admitted = Admitted(guard_, exchange->destination);
      // Back to the io context, since the sockets and timer are used there and are not safe to
      // share between threads. A name that does not resolve or a bad port also arrives as an
      // error, hence 403 for those as well.
      asio::post(io_, [this, exchange, admitted = std::move(admitted)] {
        if (!admitted) return Refuse(exchange, 403, "Forbidden", admitted.error().text());
        Connect(exchange, *admitted);
      });
    });
  }

  void Connect(const std::shared_ptr<Exchange>& exchange,
               const std::vector<Tcp::endpoint>& endpoints) {
    // Replaces the head's limit, which ran on during the lookup. The 30 seconds cover all the
    // endpoints together, which are tried in turn until one connects.
    Arm(exchange, kConnectTimeout);
    asio::async_connect(
        exchange->upstream, endpoints,
        [this, exchange](const error_code& error, const Tcp::endpoint&) {
          if (error) {
            return Refuse(exchange, 502, "Bad Gateway",
                          fmt::format("cannot connect to {}: {}", Quote(exchange->destination.host),
                                      error.message()));
          }
          // From here the tunnel's idle timeout applies instead; a timer left running would close
          // a connection in use.
          exchange->timer.cancel();
          const auto data = exchange->buffer.data();
          // Bytes that the client sent right behind its head, such as a request body or the first
          // bytes of a tunnel, must reach the server ahead of anything read later.
          std::string early(asio::buffers_begin(data), asio::buffers_end(data));
          // The terms share the place, so it stays taken after the exchange itself is gone.
          TunnelTerms terms{.idle_timeout = limits_.idle_timeout, .held = exchange->held};
          if (!exchange->destination.tunnel) {
            JoinSockets(std::move(exchange->client), std::move(exchange->upstream),
                        exchange->destination.head + early, std::move(terms));
            return;
          }
          auto reply = std::make_shared<std::string>("HTTP/1.1 200 Connection established\r\n\r\n");
          // The sockets are joined only once the reply is written, or the server's bytes could
          // come before it. The handler holds `reply` because the write does not copy its buffer.
          asio::async_write(exchange->client, asio::buffer(*reply),
                            [exchange, reply, early = std::move(early), terms = std::move(terms)](
                                const error_code& error, size_t) mutable {
                              if (error) return;
                              JoinSockets(std::move(exchange->client),
                                          std::move(exchange->upstream), std::move(early),
                                          std::move(terms));
                            });
        });
  }

  void Refuse(const std::shared_ptr<Exchange>& exchange, int status, std::string_view reason,
              std::string_view text) {
    exchange->timer.cancel();
    // The answer is built before the write starts, so `text` need only live through this call. The
    // handler keeps the answer, the client and any place held until the write ends, whether or not
    // it succeeds.
    auto answer = std::make_shared<std::string>(Answer(status, reason, text));
    asio::async_write(exchange->client, asio::buffer(*answer),
                      [exchange, answer](const error_code&, size_t) {
                        error_code ignored;
                        exchange->client.shutdown(asio::socket_base::shutdown_both, ignored);
                        exchange->client.close(ignored);
                      });
  }

  const std::string socket_path_;
  const AddressGuard guard_;
  const RelayLimits limits_;
  const PeerUsers admits_;
  // Declared before io_thread_ and so destroyed after it: handlers still pending there may hold
  // places.
  ConnectionCount open_;
  IoThread io_thread_;
  asio::io_context& io_ = io_thread_.io();
  // The acceptor, like the timer below, is bound to io_ and must be declared after it, to be
  // destroyed first.
  Local::acceptor acceptor_{io_};
  asio::steady_timer retry_{io_};
  asio::thread_pool resolvers_{kResolverThreads};
};

}  // namespace

// When Start fails, the proxy is destroyed on return, and its destructor removes whatever socket
// file had been made.
Result<std::unique_ptr<OutboundProxy>> OutboundProxy::Listen(const std::string& socket_path,
                                                             AddressGuard guard, RelayLimits limits,
                                                             PeerUsers admits) {
  auto proxy = std::make_unique<Proxy>(socket_path, std::move(guard), limits, std::move(admits));
  TRY(proxy->Start(), "the outbound proxy");
  return proxy;
}

}  // namespace loom::http
