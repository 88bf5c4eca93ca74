/*
 * Runs an accepted socket as a WebSocket: the handshake, then a read loop and a write loop on the
 * socket's executor, with the listener called on worker threads. Senders on other threads put
 * messages into a locked queue and post a step that writes the next one. Pending operations hold
 * the connection by shared pointer, while the handle given to the listener holds it weakly. Once
 * both loops have ended, the listener's OnClose gets whatever was not written.
 */
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/http/accepted_socket.h"
#include "base/http/connection.h"
#include "base/log/log.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using ErrorCode = boost::system::error_code;

// Takes the place of the options' close_grace when the server drains.
constexpr Duration kShutdownGrace = std::chrono::milliseconds(500);

// The messages that wait to be written, and the one being written. Thread-safe.
class Outbox {
 public:
  Outbox(size_t capacity, size_t most_bytes) : capacity_(capacity), most_bytes_(most_bytes) {}

  // With most_bytes_ at 100 and 60 bytes queued, a message of 40 fits and one of 41 is refused.
  // One of 150 goes in uncounted, but a second such is refused until the first has been popped.
  bool TryPush(SharedMessage message) {
    const std::lock_guard lock(mutex_);
    if (closed_ || messages_.size() >= capacity_) return false;
    const size_t size = message.size();
    bool longer = false;
    // The subtraction in the next branch is reached only when `size` is at most most_bytes_, so it
    // cannot wrap.
    if (size > most_bytes_ && !longer_waits_) {
      // Beside the bytes, which shorter ones take before and after it.
      longer = longer_waits_ = true;
    } else if (size > most_bytes_ || bytes_ > most_bytes_ - size) {
      return false;
    } else {
      bytes_ += size;
    }
    messages_.push_back({std::move(message), longer});
    return true;
  }

  // The oldest message, if any. It stays in place until `Pop`.
  const SharedMessage* Front() const {
    // The pointer is used after the lock is released. That holds because appending to a deque
    // leaves references to its elements valid, and messages are removed only by the write loop or
    // after it has ended.
    const std::lock_guard lock(mutex_);
    return messages_.empty() ? nullptr : &messages_.front().message;
  }

  void Pop() {
    const std::lock_guard lock(mutex_);
    // The queue must not be empty: this is called once the front message has been written.
    if (messages_.front().longer) {
      longer_waits_ = false;  // It was not counted.
    } else {
      bytes_ -= messages_.front().message.size();
    }
    messages_.pop_front();
  }

  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

  bool closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

  std::vector<SharedMessage> TakeAll() {
    const std::lock_guard lock(mutex_);
    std::vector<SharedMessage> all;
    all.reserve(messages_.size());
    for (Queued& queued : messages_) all.push_back(std::move(queued.message));
    messages_.clear();
    bytes_ = 0;
    longer_waits_ = false;
    return all;
  }

 private:
  const size_t capacity_;
  const size_t most_bytes_;
  struct Queued {
    SharedMessage message;
    bool longer = false;  // than `most_bytes_`, and so not counted in `bytes_`
  };

  mutable std::mutex mutex_;
  std::deque<Queued> messages_;
  size_t bytes_ = 0;           // Of `messages_`, but for the longer one.
  bool longer_waits_ = false;  // Whether one of `messages_` is longer.
  bool closed_ = false;
};

// A read loop and a write loop on the socket's strand; the listener runs on workers.
class WebSocketConnection final : public Peer,
                                  public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(ServerState& server, AcceptedSocket socket, const WebSocketOptions& options,
                      std::shared_ptr<WebSocketListener> listener)
      : Peer(server.peers),
        workers_(server.workers),
        strand_(socket.socket.get_executor()),
        place_(std::move(socket.place)),
        outbox_(options.send_queue_capacity, options.send_queue_bytes),
        options_(options),
        listener_(std::move(listener)),
        stream_(std::move(socket.socket)) {}

  // The request's head has already been read from the socket, so the handshake is given a rebuilt
  // request instead of reading one.
  void Accept(const Headers& request_headers, Headers reply_headers) {
    websocket::request_type request(beast::http::verb::get, "/", 11);
    for (const auto& [name, value] : request_headers) request.insert(name, value);
    stream_.set_option(websocket::stream_base::decorator(
        [headers = std::move(reply_headers)](websocket::response_type& response) {
          response.set(beast::http::field::server, "loomworks");
          for (const auto& [name, value] : headers) {
            if (IsValidHeader(name, value)) response.set(name, value);
          }
        }));
    stream_.read_message_max(options_.max_message_bytes);
    // Keeps each message in a single frame.
    stream_.auto_fragment(false);
    // Capturing plain `this` is enough, as the callback lives in stream_, a member. A pong moves
    // the read deadline whichever way messages_extend_read_timeout is set, but only where pings
    // are sent.
    stream_.control_callback([this](websocket::frame_type frame, std::string_view) {
      const bool answers_ping = frame == websocket::frame_type::pong && SendsPings();
      if (answers_ping) DropAfter(read_timer_, options_.read_timeout);
    });
    // The handshake counts as a write: WriteNext does nothing until OnAccepted ends it, and the
    // write timeout bounds it.
    writing_ = true;
    DropAfter(write_timer_, options_.write_timeout);
    stream_.async_accept(request,
                         [self = shared_from_this()](ErrorCode error) { self->OnAccepted(error); });
  }

  void Stop(StopMode mode) override {
    if (mode == StopMode::kDrain) return CloseWithin(kShutdownGrace);
    // Closed on the calling thread, so that sends are refused at once; the socket itself is
    // touched only on the strand.
    outbox_.Close();
    OnStrand([this] { Drop(); });
  }

  bool TrySend(SharedMessage message) {
    if (!outbox_.TryPush(std::move(message))) return false;
    // If a write is under way, this step does nothing and OnWritten picks the message up.
    OnStrand([this] { WriteNext(); });
    return true;
  }

  void CloseWithin(Duration grace) {
    outbox_.Close();
    OnStrand([this, grace] {
      // The deadline can only move closer. It starts at the clock's maximum, so the first call
      // sets it; after a close with 10 s, a drain with 500 ms shortens it, while another 10 s
      // changes nothing.
      if (asio::steady_timer::clock_type::now() + grace < close_timer_.expiry()) {
        DropAfter(close_timer_, grace);
      }
      WriteNext();
    });
  }

  void SetReadTimeout(Duration timeout) {
    OnStrand([this, timeout] { options_.read_timeout = timeout; });
  }

 private:
  std::shared_ptr<WebSocket> MakeHandle();

  bool SendsPings() const { return options_.ping_interval > Duration::zero(); }

  // Posting never runs `step` within the caller, and `self` keeps the connection alive until it
  // has run, so steps may capture plain `this`.
  void OnStrand(std::move_only_function<void()> step) {
    asio::post(strand_, [self = shared_from_this(), step = std::move(step)]() mutable { step(); });
  }

  // Runs `call` on a worker, then `next` on the strand.
  void CallListener(std::move_only_function<void()> call, void (WebSocketConnection::*next)()) {
    // `next` is posted only after `call` has returned. As ReadNext is the step after OnOpen and
    // OnMessage, this keeps the listener's calls one at a time and holds back a client that sends
    // faster than it is served.
    workers_.Submit([self = shared_from_this(), call = std::move(call), next]() mutable {
      try {
        call();
      } catch (const std::exception& crash) {
        log::Error("ws listener panic recovered", {{"panic", crash.what()}});
        // Posts Drop ahead of `next`, so a ReadNext that follows finds the socket closed, fails
        // and leads to OnClose.
        self->Stop(StopMode::kCut);
      }
      self->OnStrand([connection = self.get(), next] { (connection->*next)(); });
    });
  }

  void DropAfter(asio::steady_timer& timer, Duration timeout) {
    // A timeout of zero sets no deadline. After a drop none is set either, since its wait would
    // keep the connection alive.
    if (dropped_ || timeout <= Duration::zero()) return;
    // Setting a new expiry cancels the earlier wait, whose handler then sees an error and does
    // nothing.
    timer.expires_after(timeout);
    timer.async_wait([self = shared_from_this()](ErrorCode cancelled) {
      if (!cancelled) self->Drop();
    });
  }

  // Makes every pending operation fail, which ends both loops.
  void Drop() {
    // May run more than once, for instance as the step after OnClose; repeating it does no harm.
    dropped_ = true;
    outbox_.Close();
    ErrorCode ignored;
    stream_.next_layer().close(ignored);
    for (auto* timer : {&read_timer_, &write_timer_, &ping_timer_, &close_timer_}) timer->cancel();
  }

  void OnAccepted(ErrorCode error) {
    // Neither loop has begun, and reading_ and writing_ both stay true, so OnClose cannot follow
    // OnRefused.
    if (error) {
      return CallListener([this, error] { listener_->OnRefused(Errorf("{}", error.message())); },
                          &WebSocketConnection::Drop);
    }
    if (!options_.messages_extend_read_timeout) DropAfter(read_timer_, options_.read_timeout);
    CallListener([this, handle = MakeHandle()] { listener_->OnOpen(handle); },
                 &WebSocketConnection::ReadNext);
    SchedulePing();
    // Ends the handshake's turn as a write. A close asked for during the handshake has its frame
    // sent from here.
    OnWritten({});
  }

  void ReadNext() {
    if (options_.messages_extend_read_timeout) DropAfter(read_timer_, options_.read_timeout);
    stream_.async_read(
        input_, [self = shared_from_this()](ErrorCode error, size_t) { self->OnRead(error); });
  }

  void OnRead(ErrorCode error) {
    // The deadline covers the wait for a message, not the time the listener then takes over it.
    if (options_.messages_extend_read_timeout) read_timer_.cancel();
    if (error) {
      // If a write is still pending, FinishIfIdle returns here, and the write's own failure brings
      // OnWritten to it later.
      reading_ = false;
      Drop();
      return FinishIfIdle();
    }
    std::string message = beast::buffers_to_string(input_.data());
    // Replaces the buffer rather than emptying it, so that an idle connection does not hold on to
    // the memory of its last message.
    input_ = {};
    // Once closing, messages no longer reach the listener, but reading goes on until the peer's
    // close or an error ends the loop.
    if (outbox_.closed()) return ReadNext();
    CallListener([this, message = std::move(
                            message)]() mutable { listener_->OnMessage(std::move(message)); },
                 &WebSocketConnection::ReadNext);
  }

  void SchedulePing() {
    if (dropped_ || !SendsPings()) return;
    ping_timer_.expires_after(options_.ping_interval);
    ping_timer_.async_wait([self = shared_from_this()](ErrorCode cancelled) {
      if (cancelled) return;
      // Only marks the ping as due: if a write is under way, WriteNext sends it afterwards, and
      // several missed turns become one ping.
      self->ping_due_ = true;
      self->WriteNext();
      self->SchedulePing();
    });
  }

  void WriteNext() {
    // Keeps a single write under way; OnWritten calls again when it is done.
    if (writing_ || dropped_) return;
    // Read before the queue, so that a message pushed just before closing is not missed.
    const bool closing = outbox_.closed();
    const SharedMessage* message = outbox_.Front();
    if (!ping_due_ && message == nullptr && !closing) return;

    writing_ = true;
    DropAfter(write_timer_, options_.write_timeout);
    auto self = shared_from_this();
    // A due ping goes ahead of queued messages, and the close frame goes out only when the queue
    // is empty.
    if (std::exchange(ping_due_, false)) {
      stream_.async_ping({}, [self](ErrorCode error) { self->OnWritten(error); });
    } else if (message != nullptr) {
      // One frame of the parts' bytes, written where they lie.
      std::vector<asio::const_buffer> parts;
      // These buffers point into the message's parts, so the message must stay in the outbox until
      // the write has completed.
      parts.reserve(message->parts().size());
      for (const SharedMessage::Part& part : message->parts()) parts.push_back(asio::buffer(*part));
      stream_.async_write(parts, [self](ErrorCode error, size_t) {
        // After a failure the message stays queued, so OnClose reports it among the unsent.
        if (!error) self->outbox_.Pop();
        self->OnWritten(error);
      });
    } else {
      // Even a successful close is passed on as an error, so that OnWritten drops the connection
      // and the read loop ends.
      stream_.async_close(websocket::close_code::none,
                          [self](ErrorCode) { self->OnWritten(websocket::error::closed); });
    }
  }

  void OnWritten(ErrorCode error) {
    writing_ = false;
    write_timer_.cancel();
    if (error) Drop();
    // Comes before the idle check because it may start another write; after a drop it does
    // nothing.
    WriteNext();
    FinishIfIdle();
  }

  void FinishIfIdle() {
    // Passes once per connection: reading_ turns false only along with a drop, after which no
    // write can start.
    if (reading_ || writing_) return;
    CallListener([this] { listener_->OnClose(outbox_.TakeAll()); }, &WebSocketConnection::Drop);
  }

  WorkerPool& workers_;
  // Declared before stream_ and the timers: it is read from the socket before stream_ takes that
  // over, and the timers are built on it. The fields below have no lock, so it must run one step
  // at a time.
  const asio::any_io_executor strand_;
  OpenConnections::Place place_;  // Given back after the socket has closed.
  Outbox outbox_;

  // The strand's.
  WebSocketOptions options_;
  const std::shared_ptr<WebSocketListener> listener_;
  websocket::stream<asio::ip::tcp::socket, /*deflateSupported=*/false> stream_;
  beast::flat_buffer input_;
  asio::steady_timer read_timer_{strand_};
  asio::steady_timer write_timer_{strand_};
  asio::steady_timer ping_timer_{strand_};
  asio::steady_timer close_timer_{strand_, asio::steady_timer::time_point::max()};
  // Stays true while the listener handles a message, until a read fails, so that OnClose cannot
  // overlap OnMessage.
  bool reading_ = true;
  bool writing_ = false;
  bool ping_due_ = false;
  bool dropped_ = false;
};

// What listeners and hubs hold. It does not keep the connection alive, so it may outlive the
// server and forms no cycle with the listener.
class WebSocketHandle final : public WebSocket {
 public:
  WebSocketHandle(std::weak_ptr<WebSocketConnection> connection, Duration close_grace)
      : connection_(std::move(connection)), close_grace_(close_grace) {}

  using WebSocket::TrySend;
  bool TrySend(SharedMessage message) override {
    // The locked pointer keeps the connection alive during the call; once it is gone, sending
    // gives false.
    const auto connection = connection_.lock();
    return connection && connection->TrySend(std::move(message));
  }

  void Close() override {
    if (const auto connection = connection_.lock()) connection->CloseWithin(close_grace_);
  }

  void Abort() override {
    if (const auto connection = connection_.lock()) connection->Stop(StopMode::kCut);
  }

  void SetReadTimeout(Duration timeout) override {
    if (const auto connection = connection_.lock()) connection->SetReadTimeout(timeout);
  }

 private:
  const std::weak_ptr<WebSocketConnection> connection_;
  const Duration close_grace_;
};

std::shared_ptr<WebSocket> WebSocketConnection::MakeHandle() {
  // Defined down here because it needs the complete WebSocketHandle.
  return std::make_shared<WebSocketHandle>(weak_from_this(), options_.close_grace);
}

}  // namespace

void ServeWebSocket(ServerState& server, AcceptedSocket socket, WebSocketUpgrade upgrade) {
  const auto connection = std::make_shared<WebSocketConnection>(
      server, std::move(socket), upgrade.options, std::move(upgrade.listener));
  // Registered before the handshake begins, so that a stop of the server can reach it even then.
  // After this function returns, the pending handshake's callback keeps the connection alive.
  server.peers.Add(connection);
  connection->Accept(upgrade.request_headers, std::move(upgrade.reply_headers));
}

}  // namespace loom::http
