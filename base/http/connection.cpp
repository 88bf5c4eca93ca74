#include "base/http/connection.h"

#include <future>
#include <limits>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_dynamic_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "base/core/context.h"
#include "base/http/accepted_socket.h"
#include "base/http/reply_encoder.h"
#include "base/http/transport.h"
#include "base/os/heap.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Parser = beast::http::request_parser<beast::http::basic_dynamic_body<beast::flat_buffer>>;
using Completion = std::move_only_function<void(ErrorCode)>;

constexpr uint32_t kMaxHeadBytes = 60 << 10;
// A body up to this size is read before a worker is taken; a larger one only if the handler asks.
constexpr size_t kBodyPieceBytes = 64 << 10;
// Closing with input unread resets the connection, which can destroy the answer on its way.
constexpr auto kLingerTime = std::chrono::seconds(2);
// A request whose body or answer carried this much leaves the heap with much of it free in pieces
// that the allocator would keep, so the heap is given back once it ends. A trim walks the whole
// heap, which costs about a millisecond; past this size it is small beside reading the bytes, and
// the many small requests never pay it.
constexpr size_t kLargeRequestBytes = size_t{8} << 20;
// An answer's body longer than this goes out after its head as it stands, rather than copied in
// behind it, so that it is not held twice over.
constexpr size_t kBodySentApart = size_t{1} << 20;
// The pieces in which an answer that is still a value is encoded and written.
constexpr size_t kEncodedPieceBytes = size_t{1} << 20;

std::string_view ReasonPhrase(int status) {
  return beast::http::obsolete_reason(beast::http::int_to_status(static_cast<unsigned>(status)));
}

bool IsMalformedRequest(ErrorCode code) {
  using beast::http::error;
  return code.category() == make_error_code(error::bad_method).category() &&
         code != error::end_of_stream && code != error::partial_message;
}

Duration HeadTimeout(const ServerOptions& options) {
  const Duration head = options.head_timeout;
  const Duration read = options.read_timeout;
  if (head <= Duration::zero()) return read;
  if (read <= Duration::zero()) return head;
  return std::min(head, read);
}

std::string PeerAddress(const tcp::socket& socket) {
  ErrorCode ignored;
  const auto address = socket.remote_endpoint(ignored).address();
  if (!address.is_v6() || !address.to_v6().is_v4_mapped()) return address.to_string();
  return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
}

// One client's requests, one after another. The socket is touched only on its strand; the worker
// that runs a handler posts its reads and writes there and waits for them.
class Connection final : public Peer,
                         public Transport,
                         public Waiter,
                         public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerState& server, AcceptedSocket socket, WorkerPool& workers)
      : Peer(server.peers),
        server_(server),
        workers_(workers),
        peer_address_(PeerAddress(socket.socket)),
        strand_(socket.socket.get_executor()),
        place_(std::move(socket.place)),
        stream_(std::move(socket.socket)) {
    ErrorCode ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    // So that the worker's own sends in `SendWhatFits` never wait.
    stream_.socket().non_blocking(true, ignored);
  }

  // Called once, before anything else; it waits for the first request from here on.
  void Start() {
    StartWaiting();
    OnStrand([this] { ReadHead(); });
  }

  void Stop(StopMode mode) override {
    OnStrand([this, mode] {
      if (mode == StopMode::kDrain && busy_) return;
      Close();
    });
  }

  // A wait taken off the list and renewed since, as a piece of the body came, is still the one
  // that gave way; its place has already been handed on.
  void Evict(uint64_t wait) override {
    OnStrand([this, wait] {
      if (wait_ && wait_->id >= wait) Close();
    });
  }

  Result<std::string> ReadBody() override {
    if (std::exchange(awaits_continue_, false) && !encoder_.started()) {
      TRY(WriteAndWait("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    auto& body = parser_->get().body();
    while (body.size() == 0 && !parser_->is_done()) {
      TRY(Await("read request body", [this](Completion done) { ReadBodyPiece(std::move(done)); }));
    }
    std::string piece = beast::buffers_to_string(body.data());
    body.clear();
    carried_ += piece.size();
    return piece;
  }

  Result<void> WriteHead(int status, const Headers& headers) override {
    if (encoder_.started()) return Errorf("the answer has already begun");
    return WriteAndWait(EncodeHead(status, headers));
  }

  Result<void> WriteBody(std::string_view bytes) override {
    carried_ += bytes.size();
    std::string piece = encoder_.Body(bytes);
    if (!broken_) {
      const size_t sent = SendWhatFits(piece);
      if (sent == piece.size()) return {};
      piece.erase(0, sent);
    }
    return WriteAndWait(std::move(piece));
  }

  void Cut() override { broken_ = true; }

  void UpgradeAfterwards(const WebSocketOptions& options,
                         std::shared_ptr<WebSocketListener> listener) override {
    upgrade_ = {.options = options, .listener = std::move(listener)};
  }

 private:
  // ---- On the strand ----

  void LimitNextTo(Duration timeout) {
    if (timeout > Duration::zero()) {
      stream_.expires_after(timeout);
    } else {
      stream_.expires_never();
    }
  }

  // The wait ends once the request is whole.
  void StartWaiting() {
    wait_.reset();
    wait_ = server_.open.StartWaiting(weak_from_this());
  }

  // Past the head and the small body that is read before the handler, each piece of the body puts
  // the connection at the end of the list of those receiving, so that a body sent at a fair rate
  // does not give way to one that trickles.
  void BodyCame() {
    if (parser_->is_done()) {
      wait_.reset();
    } else if (handler_canceller_) {
      wait_.reset();
      wait_ = server_.open.StartReceiving(weak_from_this());
    }
  }

  void Close() {
    CancelHandler();
    const std::lock_guard lock(closing_);
    stream_.close();
  }

  void ReadHead() {
    busy_ = false;
    if (server_.peers.stopping()) return;
    if (!wait_) StartWaiting();
    encoder_ = {};
    parser_.emplace();
    parser_->header_limit(kMaxHeadBytes);
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    LimitNextTo(HeadTimeout(server_.options));
    beast::http::async_read_header(
        stream_, input_, *parser_,
        [self = shared_from_this()](ErrorCode error, size_t) { self->OnHead(error); });
  }

  void OnHead(ErrorCode error) {
    busy_ = true;
    if (error == beast::http::error::header_limit) return Refuse(kStatusHeaderFieldsTooLarge);
    if (IsMalformedRequest(error)) return Refuse(kStatusBadRequest);
    if (error) return;
    const auto& head = parser_->get();
    encoder_ = ReplyEncoder({.wants_head_only = head.method() == beast::http::verb::head,
                             .knows_http11 = head.version() >= 11});
    awaits_continue_ =
        !parser_->is_done() && beast::iequals(head[beast::http::field::expect], "100-continue");
    parser_->eager(true);
    ReadSmallBodyAndDispatch();
  }

  void ReadSmallBodyAndDispatch() {
    const auto length = parser_->content_length();
    if (parser_->is_done() || awaits_continue_ || !length || *length > kBodyPieceBytes) {
      return Dispatch();
    }
    ReadBodyPiece([this](ErrorCode error) {
      if (!error) ReadSmallBodyAndDispatch();
    });
  }

  void ReadBodyPiece(Completion done) {
    const uint64_t expected = parser_->content_length().value_or(kBodyPieceBytes);
    input_.reserve(std::min<uint64_t>(expected, kBodyPieceBytes));
    LimitNextTo(server_.options.read_timeout);
    beast::http::async_read_some(
        stream_, input_, *parser_,
        [self = shared_from_this(), done = std::move(done)](ErrorCode error, size_t) mutable {
          if (!error) self->BodyCame();
          if (self->handler_canceller_ && self->parser_->is_done()) self->WatchForDeparture();
          done(error);
        });
  }

  void Dispatch() {
    const Context ctx = handler_canceller_.emplace().context();
    BodyCame();
    const auto& message = parser_->get();
    RequestHead head{.method = std::string(message.method_string()),
                     .target = std::string(message.target()),
                     .peer_address = peer_address_};
    for (const auto& field : message) head.headers.Add(field.name_string(), field.value());

    if (parser_->is_done()) WatchForDeparture();
    workers_.Submit([self = shared_from_this(), head = std::move(head), ctx]() mutable {
      self->RunHandler(std::move(head), ctx);
    });
  }

  // Nothing is read while a handler runs, so only a peek can notice that the client has left.
  void WatchForDeparture() {
    stream_.socket().async_receive(asio::buffer(&peeked_, 1), tcp::socket::message_peek,
                                   [self = shared_from_this()](ErrorCode error, size_t) {
                                     if (error && error != asio::error::operation_aborted)
                                       self->CancelHandler();
                                   });
  }

  void CancelHandler() const {
    if (handler_canceller_) handler_canceller_->Cancel();
  }

  void EndHandler() {
    handler_canceller_.reset();
    ErrorCode ignored;
    stream_.socket().cancel(ignored);
  }

  // Sends `output_` from `offset` on. Every write that makes progress gets the whole limit anew.
  void Write(size_t offset, Completion done) {
    if (offset == output_.size()) {
      std::string().swap(output_);
      return done({});
    }
    LimitNextTo(server_.options.write_timeout);
    stream_.async_write_some(asio::buffer(output_) + offset,
                             [self = shared_from_this(), offset, done = std::move(done)](
                                 ErrorCode error, size_t written) mutable {
                               if (error) return done(error);
                               self->Write(offset + written, std::move(done));
                             });
  }

  void Refuse(int status) {
    const auto text = fmt::format("{} {}", status, ReasonPhrase(status));
    Conclude(EncodeWhole(TextReply(status, text), {}));
  }

  // `body`, when there is one, follows `last_bytes`.
  void Conclude(std::string last_bytes, std::string body = {}) {
    EndHandler();
    output_ = std::move(last_bytes);
    Write(0, [this, body = std::move(body)](ErrorCode error) mutable {
      if (error || body.empty()) return Concluded(error);
      output_ = std::move(body);
      Write(0, [this](ErrorCode error) { Concluded(error); });
    });
  }

  void Concluded(ErrorCode error) {
    if (error) return;
    if (encoder_.reusable()) return ReadHead();
    stream_.socket().shutdown(tcp::socket::shutdown_send, error);
    if (parser_->is_done()) return;
    LimitNextTo(kLingerTime);
    DiscardInput();
  }

  void DiscardInput() {
    input_.clear();
    stream_.async_read_some(input_.prepare(kBodyPieceBytes),
                            [self = shared_from_this()](ErrorCode error, size_t) {
                              if (!error) self->DiscardInput();
                            });
  }

  void HandOverToWebSocket() {
    EndHandler();
    ServeWebSocket(server_, {stream_.release_socket(), std::move(place_)}, std::move(*upgrade_));
  }

  // ---- On the worker ----

  void RunHandler(RequestHead head, const Context& ctx) {
    carried_ = 0;
    if (Serve(std::move(head), ctx) >= kLargeRequestBytes) os::GiveBackFreeMemory();
  }

  // Runs the handler and hands its answer to the strand. Returns how many bytes of body and answer
  // the request carried; once the answer is handed on, the strand may begin the next request.
  size_t Serve(RequestHead head, const Context& ctx) {
    auto request = Request::Parse(std::move(head), ctx, server_.router, *this);
    if (!request) {
      OnStrand([this] { Refuse(kStatusBadRequest); });
      return 0;
    }
    Reply reply = server_.router.Dispatch(*request);

    if (upgrade_ && reply.status == kStatusSwitchingProtocols) {
      upgrade_->request_headers = request->headers();
      upgrade_->reply_headers = request->reply_headers();
      OnStrand([this] { HandOverToWebSocket(); });
      return 0;
    }
    if (const auto overruled = std::exchange(upgrade_, std::nullopt)) {
      overruled->listener->OnRefused(Errorf("answered with status {}", reply.status));
    }
    if (reply.unencoded && !encoder_.started()) WriteEncoding(reply, request->reply_headers());
    const size_t carried = carried_ + reply.body.size();
    if (broken_) {
      Stop(StopMode::kCut);
      return carried;
    }
    std::string body;
    std::string bytes = encoder_.started()
                            ? encoder_.End()
                            : EncodeWhole(reply, std::move(request->reply_headers()), body);
    OnStrand([this, bytes = std::move(bytes), body = std::move(body)]() mutable {
      Conclude(std::move(bytes), std::move(body));
    });
    return carried;
  }

  // A long JSON answer goes out as it is encoded, in pieces, after a head that gives its length, as
  // the answer encoded whole would have.
  void WriteEncoding(Reply& reply, Headers headers) {
    std::string head = EncodeWholeHead(reply, std::move(headers));
    Json value = std::move(std::exchange(reply.unencoded, std::nullopt)->value);
    if (!WriteAndWait(std::move(head)) || !encoder_.takes_body()) return;
    std::ignore = std::move(value).EncodeInPieces(
        kEncodedPieceBytes,
        [this](std::string_view piece) { return WriteBody(piece).has_value(); });
  }

  // Sends what the socket takes at once, without the trip to the strand and back, which would wake
  // two threads for every piece of a streamed answer. Only the handler writes while it runs, and
  // it waits for every write that it hands to the strand, so this never overtakes one. A failure
  // is left to the strand's write of the rest, which reports it.
  size_t SendWhatFits(std::string_view bytes) {
    const std::lock_guard lock(closing_);  // The descriptor stays this connection's.
    ErrorCode error;
    const size_t sent = stream_.socket().send(asio::buffer(bytes), 0, error);
    return error ? 0 : sent;
  }

  Result<void> WriteAndWait(std::string bytes) {
    if (broken_) return Errorf("write answer: the client has left");
    const auto written = Await("write answer", [this, &bytes](Completion done) {
      output_ = std::move(bytes);
      Write(0, std::move(done));
    });
    broken_ = !written;
    return written;
  }

  // Starts `operation` on the strand and waits for it. A failure ends the request's context.
  Result<void> Await(std::string_view what, std::move_only_function<void(Completion)> operation) {
    std::promise<ErrorCode> promise;
    auto outcome = promise.get_future();
    OnStrand([this, operation = std::move(operation), promise = std::move(promise)]() mutable {
      operation([this, promise = std::move(promise)](ErrorCode error) mutable {
        if (error) CancelHandler();
        promise.set_value(error);
      });
    });
    const ErrorCode error = outcome.get();
    if (!error) return {};
    return Errorf("{}: {}", what, error.message());
  }

  // ---- On either ----

  void OnStrand(std::move_only_function<void()> step) {
    asio::post(strand_, [self = shared_from_this(), step = std::move(step)]() mutable { step(); });
  }

  // A handshake that is answered here was refused, and its client will not ask again on the same
  // connection; one kept open would only hold a descriptor of the server's until it timed out.
  std::string EncodeHead(int status, const Headers& headers) {
    const bool keep_alive = parser_->is_done() && parser_->keep_alive() &&
                            parser_->get()[beast::http::field::upgrade].empty() &&
                            !server_.peers.stopping();
    return encoder_.Head(status, ReasonPhrase(status), headers, keep_alive);
  }

  // A long body that goes out as it stands is moved to `apart` instead.
  std::string EncodeWhole(Reply& reply, Headers headers, std::string& apart) {
    if (reply.body.size() <= kBodySentApart)
      return EncodeWhole(std::as_const(reply), std::move(headers));
    std::string bytes = EncodeWholeHead(reply, std::move(headers));
    if (encoder_.PassWhole(reply.body)) {
      apart = std::move(reply.body);
    } else {
      bytes.reserve(bytes.size() + reply.body.size());
      encoder_.AppendBody(bytes, reply.body);
    }
    return bytes;
  }

  std::string EncodeWhole(const Reply& reply, Headers headers) {
    std::string bytes = EncodeWholeHead(reply, std::move(headers));
    bytes.reserve(bytes.size() + reply.body.size());
    encoder_.AppendBody(bytes, reply.body);
    return bytes;
  }

  std::string EncodeWholeHead(const Reply& reply, Headers headers) {
    if (!reply.content_type.empty()) headers.Set("Content-Type", reply.content_type);
    const size_t length = reply.unencoded ? reply.unencoded->size : reply.body.size();
    headers.Set("Content-Length", std::to_string(length));
    return EncodeHead(reply.status, headers);
  }

  ServerState& server_;
  WorkerPool& workers_;
  const std::string peer_address_;
  const asio::any_io_executor strand_;
  // Held by the strand while it closes the socket, and by the worker while it sends.
  std::mutex closing_;
  OpenConnections::Place place_;  // Handed on with the socket to a WebSocket.

  // The strand's.
  beast::tcp_stream stream_;
  beast::flat_buffer input_;
  std::string output_;
  char peeked_ = 0;
  bool busy_ = false;                           // Between a request's head and its answer.
  std::optional<OpenConnections::Wait> wait_;   // Set while no whole request has come.
  std::optional<Canceller> handler_canceller_;  // Set while a handler runs.

  // The worker's while a handler runs and is not waiting for the strand; else the strand's.
  std::optional<Parser> parser_;
  ReplyEncoder encoder_;
  std::optional<WebSocketUpgrade> upgrade_;
  bool awaits_continue_ = false;
  bool broken_ = false;
  size_t carried_ = 0;  // Bytes of the body read and of the answer written so far.
};

}  // namespace

void ServeHttp(ServerState& server, AcceptedSocket socket, WorkerPool& workers) {
  const auto connection = std::make_shared<Connection>(server, std::move(socket), workers);
  server.peers.Add(connection);
  connection->Start();
}

}  // namespace loom::http
