#include "base/http/client/session_pool.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "base/http/client/transfer.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers every request with "ok" and keeps the connection open, and counts the connections that
// clients opened and those that they closed.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    Accept();
    thread_ = std::jthread([this] { io_.run(); });
  }
  ~KeepAliveServer() {
    io_.stop();
    thread_.join();
  }

  std::string url() const {
    return fmt::format("http://127.0.0.1:{}/", acceptor_.local_endpoint().port());
  }
  int opened() const { return opened_; }
  int closed() const { return closed_; }

 private:
  struct Connection {
    explicit Connection(tcp::socket accepted) : socket(std::move(accepted)) {}

    tcp::socket socket;
    asio::streambuf received;
  };

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      ++opened_;
      Serve(std::make_shared<Connection>(std::move(socket)));
      Accept();
    });
  }

  void Serve(const std::shared_ptr<Connection>& connection) {
    const auto answer = [this, connection](boost::system::error_code error, size_t length) {
      if (error) {
        ++closed_;
        return;
      }
      connection->received.consume(length);
      asio::async_write(connection->socket, asio::buffer(kAnswer),
                        [this, connection](boost::system::error_code failed, size_t) {
                          if (!failed) Serve(connection);
                        });
    };
    asio::async_read_until(connection->socket, connection->received, "\r\n\r\n", answer);
  }

  static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<int> opened_ = 0;
  std::atomic<int> closed_ = 0;
  std::jthread thread_;
};

TEST(SessionPoolTest, ClosesAnIdleSessionWithItsConnectionAndOpensAFreshOneWhenNeeded) {
  KeepAliveServer server;
  test::ManualClock clock;
  const auto sessions = std::make_shared<SessionPool>(clock, 30s);
  const auto get = [&] {
    Transfer transfer(Context::Background(), sessions, {}, MUST(Url::Parse(server.url())),
                      GetRequest(server.url()));
    EXPECT_EQ(MUST(transfer.ReadHead()).status, 200);
    std::string body;
    for (std::string piece; !(piece = MUST(transfer.Read())).empty();) body += piece;
    return body;
  };

  EXPECT_EQ(get(), "ok");
  EXPECT_EQ(get(), "ok");
  EXPECT_EQ(server.opened(), 1);  // The second went over the first one's connection.
  clock.Advance(29s);
  EXPECT_EQ(sessions->idle(), 1);
  clock.Advance(1s);
  EXPECT_EQ(sessions->idle(), 0);
  EXPECT_TRUE(test::Eventually([&] { return server.closed() == 1; }));

  EXPECT_EQ(get(), "ok");
  EXPECT_EQ(server.opened(), 2);
  EXPECT_EQ(sessions->idle(), 1);
}

TEST(SessionPoolTest, TheSessionGivenBackLastIsTakenNextSoTheSurplusRetires) {
  test::ManualClock clock;
  SessionPool pool(clock, 30s);
  Session spare = pool.Take();
  Session warm = pool.Take();
  const CURLM* const reused = warm.get();
  pool.GiveBack(std::move(spare));
  pool.GiveBack(std::move(warm));

  // One request at a time, for longer than a session may idle.
  for (int i = 0; i < 4; ++i) {
    clock.Advance(20s);
    Session taken = pool.Take();
    EXPECT_EQ(taken.get(), reused);
    pool.GiveBack(std::move(taken));
  }
  EXPECT_EQ(pool.idle(), 1);
  clock.Advance(30s);
  EXPECT_EQ(pool.idle(), 0);
}

}  // namespace
}  // namespace loom::http
