#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <latch>
#include <mutex>
#include <semaphore>
#include <thread>

#include "base/core/clock.h"
#include "base/core/text.h"
#include "base/http/server.h"
#include "base/http/stream.h"
#include "base/http/websocket.h"
#include "testing/basics/assertions.h"
#include "testing/database/database.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/raw_client.h"

namespace loom::http {
namespace {

using test::RawClient;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

constexpr Duration kShortLimit = 400ms;

class ServerTest : public testing::Test {
 protected:
  ServerTest() {
    routes_.Any("/echo", [](Request& request) -> Result<Reply> {
      return TextReply(kStatusOk, fmt::format("<{}>", TRY(request.Body())));
    });
  }

  void Start(Duration limit = 30s) {
    server_ = MUST(Server::Start(router_, {.read_timeout = limit, .write_timeout = limit}));
  }
  int port() const { return server_->port(); }
  test::ApiClient api() const {
    return test::ApiClient(fmt::format("http://127.0.0.1:{}", port()));
  }

  Router router_;
  const Routes routes_ = router_.Root();
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, SpeaksTheCornersOfHttp) {
  Start();
  const std::string pipelined =
      RawClient(
          port(),
          "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\none"
          "HEAD /echo HTTP/1.1\r\n\r\n"
          "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nt\r\n2\r\nwo\r\n0\r\n\r\n"
          "GET /echo HTTP/1.0\r\n\r\n")
          .Read();
  EXPECT_THAT(pipelined,
              testing::MatchesRegex("[^<]*<one>[^<]*<two>[^<]*Connection: close[^<]*<>"));
  EXPECT_EQ(CountOccurrences(pipelined, "HTTP/1.1 200 OK"), 4);

  const RawClient patient(
      port(), "PUT /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(patient.Read("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  patient.Send("ok");
  EXPECT_THAT(patient.Read(">"), EndsWith("<ok>"));
}

TEST_F(ServerTest, AnswersMalformedRequestsAndLivesOn) {
  routes_.Get("/crash", [](Request&) -> Reply { throw std::runtime_error("bug"); });
  Start();
  for (const auto& [request, status] : std::vector<std::pair<std::string, int>>{
           {"\x16\x03\x01 nonsense\r\n\r\n", 400},
           {"GET /%zz HTTP/1.0\r\n\r\n", 400},
           {"GET /a%00 HTTP/1.0\r\n\r\n", 400},
           {"POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
           {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 500},
           {"GET /echo HTTP/1.1\r\n" + Repeat("X: " + std::string(1000, 'x') + "\r\n", 100) +
                "\r\n",
            431},
           {"POST /none HTTP/1.1\r\nContent-Length: 999999999999999\r\n\r\n", 404},
           {"GET /crash HTTP/1.0\r\n\r\n", 500}}) {
    EXPECT_THAT(RawClient(port(), request).Read(), StartsWith(fmt::format("HTTP/1.1 {} ", status)))
        << request.substr(0, 60);
  }
  EXPECT_EQ(api().Post("/echo", 1).body, "<1>");
  EXPECT_THAT(test::ErrorText(Server::Start(router_, {.port = port()})), HasSubstr("in use"));
}

TEST_F(ServerTest, ABodyPastItsLimitIsRefusedAsSoonAsItPassesIt) {
  routes_.Post("/small", [](Request& request) -> Result<Reply> {
    return TextReply(kStatusOk, fmt::format("<{}>", TRY(request.Body(16))));
  });
  Start();
  // Neither body is ever sent whole: the answer comes as the limit is passed, or declared passed.
  const RawClient declared(port(), "POST /small HTTP/1.1\r\nContent-Length: 314572800\r\n\r\nxxxx");
  const RawClient streamed(port(),
                           "POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "8\r\n12345678\r\n9\r\n123456789\r\n4\r\nab");
  for (const RawClient* client : {&declared, &streamed}) {
    const std::string answer = client->Read("}");
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 413 "));
    EXPECT_THAT(answer, HasSubstr(R"({"code":1001,"message":"请求内容过大，不能超过 16 字节")"));
  }
  EXPECT_EQ(api().Post("/small", "0123456789abcd").body, R"(<"0123456789abcd">)");
}

TEST_F(ServerTest, SlowExchangesOutlastTheLimits) {
  routes_.Get("/events", [](Request& request) -> Result<Reply> {
    EventStream events(request);
    events.Send("", 1);
    TRY(SystemClock().Sleep(request.context(), 2 * kShortLimit));
    events.Send("done", {{"n", MUST(RawJson::FromText("[\n2]"))}});
    return events.Finish();
  });
  Start(kShortLimit);
  const auto stream = api().Get("/events");
  EXPECT_EQ(stream.body, "data: 1\n\nevent: done\ndata: {\"n\":[2]}\n\n");
  EXPECT_EQ(stream.headers.Get("Content-Type"), "text/event-stream; charset=utf-8");

  const RawClient trickle(port(), "POST /echo HTTP/1.0\r\nContent-Length: 12\r\n\r\n");
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(kShortLimit / 8);
    trickle.Send("x");
  }
  EXPECT_THAT(trickle.Read(), EndsWith("<xxxxxxxxxxxx>"));
}

TEST_F(ServerTest, AStreamedAnswerArrivesWholeAndInOrderPastFullSocketBuffers) {
  // Each piece is more than the socket takes at once, so most go out partly from the handler's
  // thread and partly from the connection's own.
  constexpr int kPieces = 8;
  constexpr size_t kPieceBytes = 4 << 20;
  std::string expected;
  for (int i = 0; i < kPieces; ++i)
    expected += std::string(kPieceBytes, static_cast<char>('a' + i));
  routes_.Get("/big", [&](Request& request) -> Result<Reply> {
    ReplyStream stream(request, kStatusOk);
    for (int i = 0; i < kPieces; ++i) {
      TRY(stream.Write(std::string_view(expected).substr(i * kPieceBytes, kPieceBytes)));
    }
    return stream.Finish();
  });
  Start();
  const auto answer = api().Get("/big");
  EXPECT_EQ(answer.status, kStatusOk);
  EXPECT_TRUE(answer.body == expected) << answer.body.size() << " bytes";
}

TEST_F(ServerTest, ALongAnswerGoesOutWholeBehindItsHeadAndTheConnectionCarriesOn) {
  const std::string long_text(3 << 20, 'x');
  routes_.Any("/long", [&](Request&) -> Result<Reply> { return TextReply(kStatusOk, long_text); });
  Start();
  const std::string answers = RawClient(port(),
                                        "GET /long HTTP/1.1\r\n\r\n"
                                        "HEAD /long HTTP/1.1\r\n\r\n"
                                        "GET /echo HTTP/1.0\r\n\r\n")
                                  .Read();
  const std::string length = fmt::format("Content-Length: {}\r\n", long_text.size());
  EXPECT_EQ(CountOccurrences(answers, length), 2);
  EXPECT_EQ(CountOccurrences(answers, "HTTP/1.1 200 OK"), 3);
  EXPECT_EQ(CountOccurrences(answers, long_text), 1);
  EXPECT_TRUE(answers.find("\r\n\r\n" + long_text + "HTTP/1.1 200 OK") != std::string::npos);
  EXPECT_THAT(answers, EndsWith("<>"));
}

// The answer goes out in pieces as it is encoded, but its bytes are those of the answer encoded
// whole, for every kind of request, and the connection carries on after it as after that one.
TEST_F(ServerTest, ALongJsonAnswerGoesOutAsItIsEncodedByteForByteAsWhole) {
  // Characters of several bytes, broken bytes and escapes fall across the pieces.
  std::string text;
  while (text.size() < (3 << 19)) text += "x\xe4\xb8\xad\xff\"\n\xf0\x9f\x98\x80\xe4";
  const auto answer = [&] { return OkWithMsg("long", {{"text", text}, {"n", 1}}); };
  ASSERT_TRUE(answer().unencoded.has_value());
  const std::string whole = BodyOf(answer());
  routes_.Any("/json", [&](Request&) -> Result<Reply> { return answer(); });
  routes_.Any("/whole", [&](Request&) -> Result<Reply> {
    return Reply{.content_type = std::string(kJsonContentType), .body = whole};
  });
  Start();
  const auto answers_of = [&](std::string_view path) {
    std::string answers = RawClient(port(), fmt::format("GET {0} HTTP/1.1\r\n\r\n"
                                                        "HEAD {0} HTTP/1.1\r\n\r\n"
                                                        "GET {0} HTTP/1.0\r\n\r\n",
                                                        path))
                              .Read();
    for (size_t at = 0; (at = answers.find("Date: ", at)) != std::string::npos;) {
      answers.erase(at, answers.find("\r\n", at) + 2 - at);
    }
    return answers;
  };
  const std::string lazy = answers_of("/json");
  EXPECT_TRUE(lazy == answers_of("/whole")) << lazy.substr(0, 300);
  EXPECT_EQ(CountOccurrences(lazy, "HTTP/1.1 200 OK"), 3);
  EXPECT_EQ(CountOccurrences(lazy, whole), 2);
  EXPECT_THAT(lazy, HasSubstr("Connection: close"));

  // A client that leaves partway through leaves the server serving the next.
  for (int i = 0; i < 3; ++i) {
    const RawClient leaving(port(), "GET /json HTTP/1.1\r\n\r\n");
    EXPECT_THAT(leaving.Read("\"text\":\""), StartsWith("HTTP/1.1 200 OK"));
  }
  EXPECT_EQ(api().Get("/echo").body, "<>");
}

// Kept as a value until a slow client has read it, an answer of many small values would hold many
// times its text for as long; it is encoded at once, and one of long texts is kept.
TEST(ReplyTest, OnlyALongAnswerOfLongTextsIsKeptAsAValueUntilItIsWritten) {
  Json many = Json::Array();
  for (int i = 0; i < 400'000; ++i) many.Push("s");
  const std::string text(2 << 20, 't');
  const Json long_texts = Json::Array({text, text});
  const std::pair<const Json*, bool> cases[] = {{&many, false}, {&long_texts, true}};
  for (const auto& [data, kept] : cases) {
    const Reply reply = Ok(*data);
    EXPECT_EQ(reply.unencoded.has_value(), kept) << data->size();
    const Json whole{{"code", 0}, {"message", "success"}, {"data", *data}};
    EXPECT_EQ(BodyOf(reply), whole.Encode());
  }
}

TEST_F(ServerTest, ACutAnswerBreaksOffWithoutItsEnd) {
  routes_.Get("/cut", [](Request& request) {
    ReplyStream stream(request, kStatusOk);
    std::ignore = stream.Write("part of it");
    return stream.Cut();
  });
  Start();
  const RawClient client(port(), "GET /cut HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string received = client.Read();
  EXPECT_THAT(received, HasSubstr("part of it"));
  EXPECT_THAT(received, testing::Not(EndsWith("0\r\n\r\n")));
  EXPECT_EQ(api().Get("/echo").body, "<>");
}

TEST_F(ServerTest, DropsStalledClients) {
  std::atomic<bool> gave_up = false;
  routes_.Get("/flood", [&](Request& request) {
    EventStream events(request);
    while (!events.ClientLeft()) events.Send("", std::string(1 << 16, 'x'));
    gave_up = true;
    return events.Finish();
  });
  Start(kShortLimit);
  const RawClient deaf(port(), "GET /flood HTTP/1.1\r\n\r\n");
  const RawClient half_head(port(), "GET /echo HT");
  const RawClient half_body(port(), "POST /echo HTTP/1.1\r\nContent-Length: 9\r\n\r\nab");
  EXPECT_EQ(half_head.Read(), "");
  EXPECT_EQ(half_body.Read(), "");
  EXPECT_TRUE(test::Eventually([&] { return gave_up.load(); }));
  server_.reset();
}

TEST_F(ServerTest, AHeadMustArriveWithinItsOwnLimit) {
  server_ = MUST(Server::Start(router_, {.head_timeout = kShortLimit, .read_timeout = 30s}));
  const auto started = std::chrono::steady_clock::now();
  const RawClient half_head(port(), "GET /echo HT");
  const RawClient kept_alive(port(), "GET /echo HTTP/1.1\r\n\r\n");
  EXPECT_THAT(kept_alive.Read(">"), EndsWith("<>"));
  EXPECT_EQ(half_head.Read(), "");
  EXPECT_EQ(kept_alive.Read(), "");  // The next head never came.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(ServerTest, SilentConnectionsMakeRoomForOnesThatSendTheirRequests) {
  // Only eviction ends a silent connection within the test's time.
  server_ = MUST(Server::Start(
      router_, {.head_timeout = 60s, .read_timeout = 60s, .max_conns = 8, .max_waiting_conns = 3}));
  const auto started = std::chrono::steady_clock::now();
  std::deque<RawClient> silent;
  for (int i = 0; i < 3; ++i) silent.emplace_back(port(), "");
  std::deque<RawClient> half;
  for (int i = 0; i < 3; ++i) half.emplace_back(port(), "GET /echo HTTP/1.1\r\nHost: x");
  for (const RawClient& client : silent) EXPECT_EQ(client.Read(), "");

  // A request sent at once is served in the place of the longest waiting.
  EXPECT_EQ(api().Get("/echo").body, "<>");
  EXPECT_EQ(half[0].Read(), "");
  half[1].Send("\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(half[1].Read(), EndsWith("<>"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(ServerTest, AtTheBoundOfAllConnectionsOnlyWaitingOnesGiveWay) {
  std::counting_semaphore<> gate(0);
  std::atomic<int> arrived = 0;
  routes_.Get("/wait", [&](Request&) {
    ++arrived;
    gate.acquire();
    return TextReply(kStatusOk, "finished");
  });
  const auto hold = [&](int count) {
    std::deque<RawClient> busy;
    for (int i = 0; i < count; ++i) busy.emplace_back(port(), "GET /wait HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(test::Eventually([&] { return arrived == count; }));
    return busy;
  };
  const auto release = [&](const std::deque<RawClient>& busy) {
    gate.release(std::ssize(busy));
    for (const RawClient& client : busy) EXPECT_THAT(client.Read(), EndsWith("finished"));
    arrived = 0;
  };
  const std::string echo = "GET /echo HTTP/1.0\r\n\r\n";

  server_ =
      MUST(Server::Start(router_, {.head_timeout = 60s, .read_timeout = 60s, .max_conns = 3}));
  auto busy = hold(2);
  const auto started = std::chrono::steady_clock::now();
  const RawClient silent(port(), "");
  EXPECT_THAT(RawClient(port(), echo).Read(), EndsWith("<>"));
  EXPECT_EQ(silent.Read(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  release(busy);

  // With every place held by a handler, a new connection is closed unanswered.
  server_ = MUST(Server::Start(router_, {.max_conns = 2}));
  busy = hold(2);
  EXPECT_EQ(RawClient(port(), echo).Read(), "");
  release(busy);
  EXPECT_TRUE(test::Eventually([&] { return RawClient(port(), echo).Read().ends_with("<>"); }));
}

TEST_F(ServerTest, BodiesThatStallGiveWayAndOnesThatComeOnDoNot) {
  std::atomic<int> arrived = 0;
  routes_.Post("/upload", [&](Request& request) -> Result<Reply> {
    ++arrived;
    return TextReply(kStatusOk, fmt::format("<{}>", TRY(request.Body()).size()));
  });
  server_ = MUST(Server::Start(
      router_, {.head_timeout = 60s, .read_timeout = 60s, .max_conns = 4, .max_waiting_conns = 4}));
  const auto started = std::chrono::steady_clock::now();
  // Bodies longer than is read before the handler runs, so that every handler waits for its own;
  // each one's handler runs before the next comes, so that they wait in the order they came. No
  // byte of the body comes with the head: one read only once its handler had begun would put that
  // connection behind those that came after it.
  const std::string head = "POST /upload HTTP/1.1\r\nContent-Length: 70000\r\n\r\n";
  std::deque<RawClient> stalled;
  const auto open = [&](std::deque<RawClient>& into) -> const RawClient& {
    into.emplace_back(port(), head);
    const int count = arrived + 1;
    EXPECT_TRUE(test::Eventually([&] { return arrived == count; }));
    return into.back();
  };
  std::deque<RawClient> flowing_one;
  const RawClient& flowing = open(flowing_one);
  for (int i = 0; i < 3; ++i) open(stalled);
  flowing.Send("y");  // The first to come, but the last to send.
  // Time for the server to have read it, however loaded the host.
  std::this_thread::sleep_for(1s);

  // Each new request is served in the place of the body that came least lately, however lately
  // the others arrived.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(api().Get("/echo").body, "<>");
    EXPECT_EQ(stalled[i].Read(), "");
    open(stalled);
  }
  flowing.Send(std::string(70000 - 1, 'z'));
  EXPECT_THAT(flowing.Read(">"), EndsWith("<70000>"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(ServerTest, AClientThatLeavesCancelsItsHandlersQuery) {
  const test::TestDatabase db;
  std::promise<Result<int64_t>> outcome;
  routes_.Post("/slow", [&](Request& request) {
    outcome.set_value(db.Exec(request.context(), "SELECT pg_sleep(600)"));
    return Ok();
  });
  const auto sleepers = [&] {
    return MUST(db.ScanOne<int64_t>(Context::Background(),
                                    "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                    "current_database() AND wait_event = 'PgSleep'"));
  };
  Start();
  {
    const RawClient client(port(), "POST /slow HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(test::Eventually([&] { return sleepers() == 1; }));
  }
  EXPECT_TRUE(outcome.get_future().get().error().Is(ErrorKind::kCancelled));
  EXPECT_TRUE(test::Eventually([&] { return sleepers() == 0; }));
  server_.reset();
}

TEST_F(ServerTest, BlockedHandlersStarveNobodyAndFinishBeforeShutdown) {
  constexpr int kClients = 100;
  std::latch arrived(kClients);
  std::latch released(1);
  routes_.Get("/wait", [&](Request&) {
    arrived.count_down();
    released.wait();
    return TextReply(kStatusOk, "finished");
  });
  Start();
  const RawClient idle(port(), "");
  std::deque<RawClient> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(port(), "GET /wait HTTP/1.1\r\n\r\n");
  arrived.wait();
  EXPECT_EQ(api().Get("/echo").body, "<>");

  auto shutdown = std::async([&] { return server_->Shutdown(60s); });
  EXPECT_EQ(idle.Read(), "");
  released.count_down();
  for (const RawClient& client : clients) EXPECT_THAT(client.Read(), EndsWith("finished"));
  EXPECT_OK(shutdown.get());
}

TEST_F(ServerTest, ShutdownCutsOffWhatOverstays) {
  routes_.Get("/forever", [](Request& request) {
    const EventStream events(request);
    request.context().Wait();
    return events.Finish();
  });
  Start();
  const RawClient client(port(), "GET /forever HTTP/1.1\r\n\r\n");
  EXPECT_THAT(client.Read("\r\n\r\n"), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(server_->Shutdown(50ms).error().Is(ErrorKind::kDeadline));
  EXPECT_EQ(client.Read(), "");
}

// Echoes, and obeys "bye" and "flood".
class EchoListener final : public WebSocketListener {
 public:
  void OnOpen(std::shared_ptr<WebSocket> socket) override { socket_ = std::move(socket); }

  void OnMessage(std::string message) override {
    socket_->TrySend(message);
    if (message == R"("bye")") socket_->Close();
    while (message == "flood" && socket_->TrySend(std::string(1 << 20, 'x'))) continue;
  }

  void OnClose(std::vector<http::SharedMessage> unsent) override {
    EXPECT_FALSE(socket_->TrySend("late"));
    unsent_count.set_value(unsent.size());
  }

  std::promise<size_t> unsent_count;

 private:
  std::shared_ptr<WebSocket> socket_;
};

class WebSocketTest : public ServerTest {
 protected:
  void Start(WebSocketOptions options = {}) {
    routes_.Get("/ws", [this, options](Request& request) mutable {
      options.origin_allowed = IsSameOrigin(request);
      return UpgradeToWebSocket(request, options, listener_);
    });
    ServerTest::Start(kShortLimit);
  }

  size_t AwaitClose() { return listener_->unsent_count.get_future().get(); }

  const std::shared_ptr<EchoListener> listener_ = std::make_shared<EchoListener>();
};

TEST_F(WebSocketTest, ExchangesMessagesAndFlushesBeforeClosing) {
  Start();
  EXPECT_EQ(api().Get("/ws").status, kStatusBadRequest);
  EXPECT_EQ(api().With("Origin", "http://elsewhere.example").Connect("/ws").status(),
            kStatusForbidden);

  auto peer = api().With("Origin", fmt::format("http://127.0.0.1:{}", port())).Connect("/ws");
  for (int i = 0; i < 100; ++i) peer.Send(i);
  peer.Send("bye");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(peer.Next(), i);
  EXPECT_EQ(peer.Next(), "bye");
  EXPECT_TRUE(peer.AwaitClose());
  EXPECT_EQ(AwaitClose(), 0);
}

TEST_F(WebSocketTest, AnOversizedMessageEndsTheConnection) {
  Start({.max_message_bytes = 8});
  auto peer = api().Connect("/ws");
  peer.SendText("12345678");
  EXPECT_EQ(peer.Next(), 12345678);
  peer.SendText("123456789");
  EXPECT_TRUE(peer.AwaitClose());
  EXPECT_EQ(AwaitClose(), 0);
}

// Whether or not messages move the read deadline, pongs do.
class PongTest : public WebSocketTest, public testing::WithParamInterface<bool> {};

TEST_P(PongTest, PongsKeepItOpenAndSilenceEndsIt) {
  Start({.read_timeout = kShortLimit,
         .messages_extend_read_timeout = GetParam(),
         .ping_interval = 20ms});
  const Context ctx = Context::Background();
  const auto client =
      MUST(WebSocketClient::Connect(ctx, {.url = fmt::format("ws://127.0.0.1:{}/ws", port())}));
  EXPECT_TRUE(client->Read(ctx.WithTimeout(3 * kShortLimit)).error().Is(ErrorKind::kDeadline));
  // With its echo left unread the client answers no more pings.
  ASSERT_OK(client->Write(ctx, "1"));
  EXPECT_EQ(AwaitClose(), 0);
}

INSTANTIATE_TEST_SUITE_P(MessagesExtendTheDeadline, PongTest, testing::Bool());

// A client that keeps sending but never reads, and so answers no pings.
class ChattyClientTest : public WebSocketTest {
 protected:
  bool ChattyClientIsDropped(bool messages_extend_read_timeout) {
    Start({.read_timeout = kShortLimit,
           .messages_extend_read_timeout = messages_extend_read_timeout,
           .ping_interval = 20ms});
    const Context ctx = Context::Background();
    const auto client =
        MUST(WebSocketClient::Connect(ctx, {.url = fmt::format("ws://127.0.0.1:{}/ws", port())}));
    const auto closed = listener_->unsent_count.get_future();
    for (int sent = 0; sent < 30; ++sent) {
      if (closed.wait_for(kShortLimit / 10) == std::future_status::ready) return true;
      std::ignore = client->Write(ctx, "1");
    }
    return false;
  }
};

TEST_F(ChattyClientTest, WhereOnlyPongsCountItIsDropped) {
  EXPECT_TRUE(ChattyClientIsDropped(/*messages_extend_read_timeout=*/false));
}

TEST_F(ChattyClientTest, WhereMessagesCountItStays) {
  EXPECT_FALSE(ChattyClientIsDropped(/*messages_extend_read_timeout=*/true));
}

TEST_F(WebSocketTest, AStalledReaderIsDroppedAndItsMessagesAreHandedBack) {
  Start({.send_queue_capacity = 32, .write_timeout = kShortLimit});
  auto peer = api().Connect("/ws");
  peer.SendText("flood");
  EXPECT_GT(AwaitClose(), 0);
}

// Keeps every socket that opens.
class RosterListener final : public WebSocketListener {
 public:
  void OnOpen(std::shared_ptr<WebSocket> socket) override {
    const std::lock_guard lock(mutex_);
    sockets_.push_back(std::move(socket));
    opened_.notify_all();
  }
  void OnMessage(std::string /*message*/) override {}
  void OnClose(std::vector<http::SharedMessage> /*unsent*/) override {}

  // Also when they opened before the call.
  std::vector<std::shared_ptr<WebSocket>> AwaitOpen(int count) {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return std::ssize(sockets_) >= count; });
    return sockets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::vector<std::shared_ptr<WebSocket>> sockets_;
};

TEST_F(ServerTest, OneSharedMessageReachesEverySocketWhole) {
  const auto roster = std::make_shared<RosterListener>();
  routes_.Get("/ws", [&](Request& request) { return UpgradeToWebSocket(request, {}, roster); });
  Start();
  constexpr int kPeers = 3;
  std::vector<test::SocketPeer> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(api().Connect("/ws"));
  const auto sockets = roster->AwaitOpen(kPeers);

  // Large enough to be written in several steps, and let go of before any has been written.
  constexpr size_t kLength = 1 << 20;
  auto message =
      std::make_shared<const std::string>(fmt::format("\"{}\"", std::string(kLength, 'x')));
  for (const auto& socket : sockets) EXPECT_TRUE(socket->TrySend(message));
  message.reset();
  for (auto& peer : peers) EXPECT_EQ(peer.Next().String(), std::string(kLength, 'x'));
}

constexpr std::string_view kHandshake =
    "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// A message in parts is one text frame of their bytes one after another, however many sockets
// send the part that they share, and one that ends in the middle of it takes nothing of the others.
TEST_F(ServerTest, AMessageInPartsIsOneFrameOfTheirBytes) {
  const auto roster = std::make_shared<RosterListener>();
  routes_.Get("/ws", [&](Request& request) { return UpgradeToWebSocket(request, {}, roster); });
  Start();
  constexpr size_t kLong = 12 << 20;  // more than the sockets' buffers take
  const auto shared = std::make_shared<const std::string>(std::string(kLong, 'x'));
  const SharedMessage message({std::make_shared<const std::string>(R"({"text":")"), shared, nullptr,
                               std::make_shared<const std::string>(R"(","n":1})")});
  EXPECT_EQ(message.size(), kLong + 17);

  const RawClient raw(port(), kHandshake);
  ASSERT_EQ(roster->AwaitOpen(1).size(), 1U);
  auto peer = api().Connect("/ws");
  const auto sockets = roster->AwaitOpen(2);
  const RawClient cut(port(), kHandshake);
  const auto cut_socket = roster->AwaitOpen(3).back();
  for (const auto& socket : sockets) EXPECT_TRUE(socket->TrySend(message));
  EXPECT_TRUE(cut_socket->TrySend(message));
  EXPECT_THAT(cut.Read(R"({"text":"xxxx)"), HasSubstr("101 Switching Protocols"));
  cut_socket->Abort();

  const std::string received = raw.Read(R"(","n":1})");
  const std::string frame = received.substr(received.find("\r\n\r\n") + 4);
  ASSERT_EQ(frame.size(), 2 + 8 + message.size());
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);  // the last frame, of text
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 127);   // unmasked, its length in 8 bytes
  uint64_t length = 0;
  for (int n = 2; n < 10; ++n) length = length << 8 | static_cast<unsigned char>(frame[n]);
  EXPECT_EQ(length, message.size());
  EXPECT_TRUE(frame.substr(10) == message.Text());
  EXPECT_EQ(peer.Next(), Json({{"text", *shared}, {"n", 1}}));
}

TEST_F(ServerTest, ASocketsQueueHoldsItsBytesBesideOneLongerMessage) {
  // More than the socket's buffers take, so that it is still being written while nobody reads.
  constexpr size_t kLong = 12 << 20;
  const auto text = [](size_t length) { return fmt::format("\"{}\"", std::string(length, 'x')); };
  const auto roster = std::make_shared<RosterListener>();
  routes_.Get("/ws", [&](Request& request) {
    return UpgradeToWebSocket(request, {.send_queue_bytes = kLong + 64}, roster);
  });
  Start();
  auto peer = api().Connect("/ws");
  const auto socket = roster->AwaitOpen(1).front();

  EXPECT_TRUE(socket->TrySend(text(kLong)));
  EXPECT_TRUE(socket->TrySend(text(30)));
  EXPECT_FALSE(socket->TrySend(text(30)));  // Two bytes past.
  // One longer than all goes beside them, where no other such waits, so that a reader that keeps
  // up misses neither it nor the shorter ones around it.
  const auto longer = std::make_shared<const std::string>(text(kLong + 64));
  EXPECT_TRUE(socket->TrySend(longer));
  EXPECT_FALSE(socket->TrySend(longer));
  EXPECT_EQ(peer.Next().String().size(), kLong);
  EXPECT_EQ(peer.Next().String(), std::string(30, 'x'));
  EXPECT_EQ(peer.Next().String().size(), kLong + 64);

  // What went was given back: the longer one's place once it has gone, and all the bytes.
  ASSERT_TRUE(test::Eventually([&] { return socket->TrySend(longer); }));
  EXPECT_TRUE(socket->TrySend(text(kLong + 30)));
  EXPECT_EQ(peer.Next().String().size(), kLong + 64);
  EXPECT_EQ(peer.Next().String().size(), kLong + 30);
}

// However its handler refused it, a handshake's answer ends the connection, which would otherwise
// hold a descriptor of the server's until its idle limit.
TEST_F(ServerTest, ARefusedHandshakeClosesItsConnection) {
  routes_.Get("/busy", [](Request&) { return TextReply(kStatusServiceUnavailable, "busy"); });
  routes_.Get("/ws", [](Request& request) {
    return UpgradeToWebSocket(request, {.origin_allowed = false},
                              std::make_shared<RosterListener>());
  });
  Start();
  const std::string handshake =
      " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  for (const auto& [path, status] :
       std::vector<std::pair<std::string, int>>{{"/busy", 503}, {"/ws", 403}, {"/none", 404}}) {
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = RawClient(port(), "GET " + path + handshake).Read();
    EXPECT_THAT(answer, StartsWith(fmt::format("HTTP/1.1 {} ", status))) << path;
    EXPECT_THAT(answer, HasSubstr("Connection: close")) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << path;
  }
  // Other answers leave it open as before.
  const std::string two =
      RawClient(port(), "GET /busy HTTP/1.1\r\n\r\nGET /busy HTTP/1.0\r\n\r\n").Read();
  EXPECT_EQ(CountOccurrences(two, "HTTP/1.1 503 "), 2);
}

TEST_F(WebSocketTest, ShutdownClosesOpenSockets) {
  Start();
  auto peer = api().Connect("/ws");
  EXPECT_OK(server_->Shutdown(30s));
  EXPECT_EQ(AwaitClose(), 0);
}

}  // namespace
}  // namespace loom::http
