/*
 * Runs the client against servers on the loopback interface, so that the assertions cover what
 * really crossed a socket. A test registers answers by path on `server_`, calls through `client_`,
 * and compares the outcome with the requests that the server recorded. EarlyAnswer is a bare
 * socket peer for the cases that hang on when a server reads, answers and closes. Some tests put a
 * new client with other options into `client_` midway, which holds for the rest of that test.
 */
#include "base/http/client/client.h"

#include <zlib.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::http {
namespace {

using test::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

// The location goes out as given, so a test can pass a relative one ("b") as well as a whole URL.
Answer RedirectTo(int status, const std::string& location) {
  return {EmptyReply(status), {{"Location", location}}};
}

std::string Deflated(const std::string& text) {
  // `compressBound` gives the worst case; `compress` then overwrites `size` with the bytes it
  // really wrote, and the tail beyond them is cut off below.
  uLongf size = compressBound(text.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(text.data()), text.size());
  return packed.substr(0, size);
}

// Gives its text from where it stands, and counts where it was rewound to.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}

  // The whole length wherever reading stands, since it is what Content-Length is checked against.
  size_t Size() const override { return text_.size(); }
  void Rewind() override {
    at_ = 0;
    ++rewinds;
  }
  // `at_` never passes the end, so the subtraction cannot wrap. With 10 bytes of text, `at_` at 8
  // and room for 4, this gives 2 bytes and then 0, which marks the end.
  size_t Read(std::span<char> room) override {
    const size_t count = std::min(room.size(), text_.size() - at_);
    text_.copy(room.data(), count, at_);
    at_ += count;
    return count;
  }

  // Shows how much of the text has been taken so far.
  size_t at() const { return at_; }
  int rewinds = 0;

 private:
  const std::string text_;
  size_t at_ = 0;
};

// GoogleTest builds a new fixture for each test, so neither registered answers nor a replaced
// `client_` carry over to the next one.
class ClientTest : public ::testing::Test {
 protected:
  Result<ClientResponse> Get(std::string_view path, size_t max_body = 1 << 20) {
    return client_.Do(ctx_, GetRequest(server_.url(path)), max_body);
  }

  const Context ctx_ = Context::Background();
  test::LoopbackServer server_;
  Client client_;
};

TEST_F(ClientTest, SendsWhatItIsGivenAndReturnsAnyStatus) {
  server_.On("PUT /a b", {TextReply(503, "busy"), {{"Retry-After", "3"}}});
  // The length is given because the body holds a zero byte; built from the bare literal, the
  // string would end after "x".
  const std::string body("x\0y", 3);
  const auto answer =
      MUST(client_.Do(ctx_, JsonRequest("PUT", server_.url("/a b?q=中"), body).With("X-Key", "k")));
  // MUST has already passed here: a 503 is an answer, not an error, and only `ok()` tells it
  // apart.
  EXPECT_FALSE(answer.ok());
  EXPECT_EQ(answer.body, "busy");
  // Header names are found whatever their case: it was sent as "Retry-After".
  EXPECT_EQ(answer.headers.Get("retry-after"), "3");
  const auto seen = server_.Await().front();
  EXPECT_EQ(seen.query.Get("q"), "中");
  EXPECT_EQ(seen.headers.Get("X-Key"), "k");
  EXPECT_EQ(seen.body, body);
}

TEST_F(ClientTest, UploadsAFormThatTheServerReadsBack) {
  server_.On("/up", [](Request& request) -> Result<Reply> {
    const Form form = TRY(request.ReadForm());
    const UploadedFile file = TRY(form.File("file"));
    return Ok({{"kb", form.Value("kb")}, {"name", file.filename()}, {"size", file.size()}});
  });
  MultipartBody form;
  // The file name holds a quote and a character outside ASCII, which must survive the quoting in
  // the part's header, and the content is 3 MiB of the line feeds that also occur in multipart
  // framing.
  form.AddField("kb", "7").AddFile("file", "报\"告.txt", std::string(3 << 20, '\n'));
  EXPECT_EQ(test::ApiClient(server_.url()).Upload("/up", form).Ok(),
            (Json{{"kb", "7"}, {"name", "报\"告.txt"}, {"size", 3 << 20}}));
}

// A body read as it is sent goes out whole with its length, is sent again from its start where a
// redirect repeats the request and is left behind where one does not, and has all gone out by the
// time the answer's head is known, so that it may borrow what its caller keeps until then.
TEST_F(ClientTest, SendsAStreamedBodyWholeAndAgainWhereARedirectRepeatsIt) {
  // The running number makes the pieces differ, so a lost, doubled or swapped stretch of the 3 MiB
  // shows up in the comparison.
  std::string text;
  for (int n = 0; text.size() < (3 << 20); ++n) text += fmt::format(R"({{"n":{},"t":"é\\n"}})", n);
  server_.On("/a", RedirectTo(307, "b"));
  // A 307 repeats the POST with its body, while this 303 turns it into a GET with none.
  server_.On("/b", RedirectTo(303, "c"));
  server_.On("/c", Json::Object());
  const auto body = std::make_shared<TextSource>(text);
  EXPECT_EQ(MUST(client_.Do(ctx_, PostJson(server_.url("/a"), body))).status, 200);
  for (const std::string_view sent : {"POST /a", "POST /b"}) {
    const auto seen = server_.Await(1, sent).front();
    EXPECT_EQ(seen.body, text) << sent;
    EXPECT_EQ(seen.headers.Get("Content-Length"), std::to_string(text.size()));
    EXPECT_EQ(seen.headers.Get("Content-Type"), "application/json");
    // The source knows its size, so the body goes out with a length and not in chunks.
    EXPECT_FALSE(seen.headers.Has("Transfer-Encoding"));
  }
  EXPECT_EQ(server_.Await(1, "GET /c").front().body, "");
  // One rewind for each of the two requests that carried the body; the GET to "/c" adds none.
  EXPECT_EQ(body->rewinds, 2);

  server_.On("/slow", Answer::Hang("first\n"));
  const auto streamed = std::make_shared<TextSource>(text);
  auto stream = MUST(client_.Open(ctx_, PostJson(server_.url("/slow"), streamed)));
  // `Open` has returned while the server still holds its answer open, so the source was read to
  // its end by the time the head was known.
  EXPECT_EQ(streamed->at(), text.size());
  EXPECT_EQ(MUST(stream.ReadLine()), "first");
}

// A peer of one connection that answers once it has the head of the request and `reads` bytes of
// its body, then reads on until `drains` of them or the end, and closes after `lingers`.
class EarlyAnswer {
 public:
  // Port 0 lets the system pick a free port. The acceptor listens as soon as it is built, so a
  // client may connect before the thread has reached `accept`.
  EarlyAnswer(std::string answer, size_t reads, size_t drains, Duration lingers)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this, answer = std::move(answer), reads, drains, lingers] {
          // Held in a local so that the connection stays open through the sleep and closes when
          // the lambda ends.
          boost::asio::ip::tcp::socket socket = Serve(answer, reads, drains);
          std::this_thread::sleep_for(lingers);
        }) {}

  std::string url() const {
    return fmt::format("http://127.0.0.1:{}/x", acceptor_.local_endpoint().port());
  }

 private:
  boost::asio::ip::tcp::socket Serve(const std::string& answer, size_t reads, size_t drains) {
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket);
    boost::system::error_code error;
    std::string got;
    const size_t head =
        boost::asio::read_until(socket, boost::asio::dynamic_buffer(got), "\r\n\r\n", error);
    // `read_until` may take in more than the head, and what lies beyond it is body already. With
    // 500 bytes read and a head of 120, `body` starts at 380.
    size_t body = got.size() - head;
    std::vector<char> room(1 << 16);
    while (!error && body < reads) body += socket.read_some(boost::asio::buffer(room), error);
    // An empty answer writes nothing. The count of body bytes runs on from before, so `drains` is
    // a total: where it equals `reads`, nothing more is read.
    boost::asio::write(socket, boost::asio::buffer(answer), error);
    while (!error && body < drains) body += socket.read_some(boost::asio::buffer(room), error);
    return socket;
  }

  // The order matters: the thread uses both members above it, so it must start last and be joined
  // first. Joining waits for `accept`, so a peer that nobody connects to would block its
  // destruction.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::jthread thread_;
};

// Whatever a peer does with a body, the caller sees of it what a body held whole would give.
TEST_F(ClientTest, AStreamedBodyEndsAsABodyHeldWholeWouldWhereThePeerAnswersEarly) {
  const std::string text(16 << 20, 'x');
  // The blank line that ends the head is left out, so that `closing` can add a header first; the
  // rows that use this text directly add it themselves.
  const std::string refusal = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n";
  const std::string closing = refusal + "Connection: close\r\n\r\nno key";
  const std::string early = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const size_t all = text.size(), half = text.size() / 2;
  // An early refusal reaches the caller even though the body was not read, but an early 200 counts
  // only once the whole body has gone out: a peer that accepts and then reads half gives a network
  // failure.
  const struct {
    const char* name;
    std::string answer;
    size_t reads, drains;
    Duration lingers;
    std::string seen;
  } peers[] = {
      // A peer that closes with the body unread resets the connection, and whether the answer
      // was read before the next write met the reset is the host's timing: these linger a moment
      // before they close, as servers do.
      {"refuses, closes, reads nothing", closing, 0, 0, 200ms, "401 no key"},
      {"refuses, closes, then reads all", closing, 0, all, {}, "401 no key"},
      {"refuses, reads nothing", refusal + "\r\nno key", 0, 0, 200ms, "401 no key"},
      {"refuses, then reads all", refusal + "\r\nno key", 0, all, {}, "401 no key"},
      {"refuses halfway, then reads all", refusal + "\r\nno key", half, all, {}, "401 no key"},
      {"accepts early, then reads all", early, 0, all, {}, "200 ok"},
      {"accepts early, reads half", early, 0, half, {}, "network failure"},
      {"closes halfway", "", half, half, {}, "network failure"},
      {"stops reading halfway", "", half, half, 1s, "deadline"},
  };
  // The limit lies between the lingering times: peers that wait 200 ms close before it, and the
  // one that waits 1 s outlasts it, which gives the deadline.
  const Client client({.timeout = 300ms});
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.name);
    for (const bool streamed : {false, true}) {
      // A peer serves a single connection, so each run needs a new one.
      const EarlyAnswer server(peer.answer, peer.reads, peer.drains, peer.lingers);
      const auto answer =
          streamed ? client.Do(ctx_, PostJson(server.url(), std::make_shared<TextSource>(text)))
                   : client.Do(ctx_, PostJson(server.url(), text));
      // Which of two network failures a peer that stops reading gives is a matter of timing.
      EXPECT_EQ(answer ? fmt::format("{} {}", answer->status, answer->body)
                : answer.error().Is(ErrorKind::kDeadline) ? "deadline"
                : answer.error().Is(kErrNetworkFailure)   ? "network failure"
                                                          : answer.error().text(),
                peer.seen)
          << streamed;
    }
  }
}

TEST_F(ClientTest, ReadsLinesAcrossPieces) {
  server_.On("/lines", Answer::Streamed({"on", "e\r\n\ntw", "o"}));
  auto stream = MUST(client_.Open(ctx_, GetRequest(server_.url("/lines"))));
  std::vector<std::string> lines;
  while (const auto line = MUST(stream.ReadLine())) lines.push_back(*line);
  // "one" is joined from two pieces and loses its "\r", the blank line comes back as an empty
  // string without ending the loop, and "two" counts although no line feed follows it.
  EXPECT_THAT(lines, ::testing::ElementsAre("one", "", "two"));

  server_.On("/events", Answer::Events({R"({"n":1})", "[DONE]"}));
  const auto events = test::ApiClient(server_.url()).GetEvents("/events").ReadAll();
  // Fatal if it fails, since the next line indexes into the events.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].data["n"], 1);
}

TEST_F(ClientTest, BoundsWhatItReads) {
  constexpr size_t kSize = 8 << 20;
  server_.On("/big", TextReply(200, std::string(kSize, 'x')));
  EXPECT_EQ(MUST(Get("/big", kSize)).body.size(), kSize);
  // The limit is inclusive: a body of exactly `kSize` bytes passes above, and a limit one byte
  // lower fails.
  EXPECT_TRUE(Get("/big", kSize - 1).error().Is(kErrResponseTooLarge));
  auto stream = MUST(client_.Open(ctx_, GetRequest(server_.url("/big"))));
  // Reaching this bound is no error, unlike the others: the rest stays in the stream. `ReadLine`
  // goes on from there and fails, as no line feed comes within 1000 bytes.
  EXPECT_EQ(MUST(stream.ReadUpTo(3)), "xxx");
  EXPECT_TRUE(stream.ReadLine(1000).error().Is(kErrResponseTooLarge));
}

TEST_F(ClientTest, UnpacksACompressedBodyAndBoundsItsUnpackedSize) {
  constexpr size_t kSize = 8 << 20;
  server_.On("/packed", {TextReply(200, Deflated(std::string(kSize, 'x'))),
                         {{"Content-Encoding", "deflate"}}});
  const auto answer = MUST(Get("/packed", kSize));
  EXPECT_EQ(answer.body.size(), kSize);
  // The length that was sent counted the packed bytes, so it would be wrong for the unpacked body.
  EXPECT_FALSE(answer.headers.Has("Content-Length"));
  // 8 MiB of one letter packs to a tiny fraction of 4 MiB, so this fails only if the limit counts
  // unpacked bytes.
  EXPECT_TRUE(Get("/packed", kSize / 2).error().Is(kErrResponseTooLarge));
}

TEST_F(ClientTest, StopsWaitingOnCancellationAndAtTheTimeLimit) {
  server_.On("/slow", Answer::Hang("first\n"));
  const Canceller canceller;
  auto stream = MUST(client_.Open(canceller.context(), GetRequest(server_.url("/slow"))));
  EXPECT_EQ(MUST(stream.ReadLine()), "first");
  // The cancellation may land before `ReadLine` starts to wait or during the wait, and both must
  // end in the same error. The thread is declared after the canceller it refers to, so it is
  // joined first.
  const std::jthread later([&] { canceller.Cancel(); });
  EXPECT_TRUE(stream.ReadLine().error().Is(ErrorKind::kCancelled));

  client_ = Client({.timeout = 100ms});
  // The head arrives at once and the body never ends, so the time limit must also cover reading
  // the body.
  const Error late = Get("/slow?token=secret").error();
  EXPECT_TRUE(late.Is(ErrorKind::kDeadline));
  EXPECT_THAT(late.text(), Not(HasSubstr("secret")));
}

TEST_F(ClientTest, FollowsRedirectsWithoutLeakingCredentials) {
  // A second server on the same machine has another port, which is enough to make it another
  // origin.
  test::LoopbackServer elsewhere;
  server_.On("/a", RedirectTo(307, "b"));
  server_.On("/b", RedirectTo(302, elsewhere.url("/c")));
  const auto request = PostJson(server_.url("/a"), "{}").With("Authorization", "Bearer k");
  EXPECT_EQ(MUST(client_.Do(ctx_, request)).url, elsewhere.url("/c"));
  const auto repeated = server_.Await(1, "POST /b").front();
  // "b" resolves to "/b" on the same origin, so the body and the credentials both go along.
  EXPECT_EQ(repeated.body, "{}");
  EXPECT_TRUE(repeated.headers.Has("Authorization"));
  EXPECT_FALSE(elsewhere.Await(1, "GET /c").front().headers.Has("Authorization"));

  server_.On("/loop", RedirectTo(302, "/loop"));
  EXPECT_EQ(test::ErrorText(Get("/loop")), "stopped after 10 redirects");
  server_.On("/file", RedirectTo(302, "file:///etc/passwd"));
  // The redirect target goes through the same check as a URL from the caller, so it ends as
  // unsendable.
  EXPECT_TRUE(Get("/file").error().Is(kErrUnsendable));
}

TEST_F(ClientTest, RefusesWhatItMustNotSend) {
  // If the line break went out as it stands, the server would read a second header, "X-Admin".
  const auto smuggling = GetRequest(server_.url("/")).With("X-Name", "a\r\nX-Admin: 1");
  EXPECT_TRUE(client_.Do(ctx_, smuggling).error().Is(kErrUnsendable));
  client_ = Client({.address_guard = [](std::string_view ip) -> Result<void> {
    return Errorf("{} is internal", ip);
  }});
  EXPECT_THAT(test::ErrorText(Get("/")), HasSubstr("127.0.0.1 is internal"));
  // Covers both calls: the bad header and the refused address each stopped the request before it
  // reached the server.
  EXPECT_TRUE(server_.Requests().empty());
}

// Every way to write a loopback address, and a redirect to one that was not allowed.
TEST_F(ClientTest, TheGuardSeesEveryAddressConnectedTo) {
  test::LoopbackServer v6("::1");
  const std::string port = std::to_string(server_.port());
  const std::string port6 = std::to_string(v6.port());
  client_ = Client({.address_guard = PublicAddressGuard({})});
  std::vector<std::string> urls;
  // Shorthand, decimal, hexadecimal and octal forms come to the same address: 2130706433 is 127 *
  // 2^24 + 1, and 0177 is 127. What stands before an "@" is user information and not the host.
  for (const std::string host :
       {"127.0.0.1", "localhost", "LocalHost", "127.1", "2130706433", "0x7f000001", "0177.0.0.1",
        "0x7f.1", "127.000.000.001", "127.0.0.2", "0.0.0.0", "0", "x@127.0.0.1", "x:y@localhost",
        "[::ffff:127.0.0.1]", "[::ffff:7f00:1]"}) {
    urls.push_back("http://" + host + ":" + port + "/");
  }
  for (const std::string host : {"[::1]", "[0:0:0:0:0:0:0:1]", "[::]"}) {
    // The upper-case scheme gets as far as the guard, which shows that it is lowered before it is
    // compared with "http".
    urls.push_back("HTTP://" + host + ":" + port6 + "/");
  }
  for (const std::string& url : urls) {
    EXPECT_THAT(test::ErrorText(client_.Do(ctx_, GetRequest(url))), HasSubstr(" is blocked"))
        << url;
  }
  // Both ports belong to running servers, so a request that slipped past the guard to one of them
  // would be counted here.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(v6.Requests().empty());

  client_ = Client({.address_guard = PublicAddressGuard({"127.0.0.1"})});
  server_.On("/away", RedirectTo(302, v6.url("/in")));
  // The first address is allowed and the redirect's is not, so the guard must judge each hop anew.
  EXPECT_THAT(test::ErrorText(Get("/away")), HasSubstr(R"(access to "::1" is blocked)"));
  EXPECT_EQ(server_.Requests().size(), 1);
  EXPECT_TRUE(v6.Requests().empty());

  client_ = Client({.address_guard = PublicAddressGuard({"127.0.0.1", "::1"})});
  v6.On("/in", Json::Object());
  EXPECT_EQ(MUST(Get("/away")).status, 200);
  // Exactly one: the blocked attempt above never arrived.
  EXPECT_EQ(v6.Requests().size(), 1);
}

TEST_F(ClientTest, NamesOnlyTheOriginOfAFailedCall) {
  // The temporary server is gone at the end of this statement, which leaves a URL whose port
  // refuses connections.
  const std::string origin = test::LoopbackServer().url();
  const Error error = client_.Do(ctx_, GetRequest(origin + "/bot-token/send")).error();
  EXPECT_TRUE(error.Is(kErrNetworkFailure));
  EXPECT_EQ(error.text(), "GET " + origin + ": connection refused");
}

TEST_F(ClientTest, GoesThroughTheGivenProxy) {
  const Client proxied({.proxy = server_.url()});
  // Names under ".invalid" never resolve, so success means that the name was left to the proxy.
  // The status does not matter, as an answer with any status is a success.
  EXPECT_OK(proxied.Do(ctx_, GetRequest("http://only-the-proxy-answers.invalid/")));
}

}  // namespace
}  // namespace loom::http
