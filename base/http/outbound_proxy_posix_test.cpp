#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/confine/confinement.h"
#include "base/http/client/client.h"
#include "base/http/outbound_proxy.h"
#include "base/http/port_relay.h"
#include "base/os/run.h"
#include "testing/basics/assertions.h"
#include "testing/basics/free_port.h"
#include "testing/basics/temp_dir.h"
#include "testing/loopback/loopback_server.h"

namespace loom::http {
namespace {

using test::FreePort;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const Context kCtx = Context::Background();

// A connection to the Unix socket at `socket_path`, which the caller closes.
int ConnectTo(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// All that comes on `fd` until the other side closes, `marker` has come or nothing has come for
// `quiet`.
std::string ReadAnswer(int fd, std::string_view marker = {}, int quiet_ms = 20000) {
  std::string answer;
  for (std::array<char, 4096> piece{};;) {
    pollfd ready{.fd = fd, .events = POLLIN};
    if (poll(&ready, 1, quiet_ms) != 1) break;
    const ssize_t size = read(fd, piece.data(), piece.size());
    if (size <= 0) break;
    answer.append(piece.data(), size);
    if (!marker.empty() && answer.contains(marker)) break;
  }
  return answer;
}

// Says `request` on a Unix socket and gives all that comes back until the other side closes or
// `marker` has come. The proxy may answer a refusal and close before the request is all out, so a
// short send is no fault here (and no signal): the answer tells.
std::string Exchange(const std::string& socket_path, std::string_view request,
                     std::string_view marker = {}) {
  const int fd = ConnectTo(socket_path);
  std::ignore = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = ReadAnswer(fd, marker);
  close(fd);
  return answer;
}

// Whether the other side has closed `fd`, after whatever it said, with no pause of `quiet_ms`.
bool ClosedWithin(int fd, int quiet_ms) {
  for (std::array<char, 4096> piece{};;) {
    pollfd ready{.fd = fd, .events = POLLIN};
    if (poll(&ready, 1, quiet_ms) != 1) return false;
    if (read(fd, piece.data(), piece.size()) <= 0) return true;
  }
}

size_t OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

struct Proxied {
  test::TempDir folder;
  test::LoopbackServer listed{"127.0.0.1"};
  test::LoopbackServer unlisted{"::1"};
  std::unique_ptr<OutboundProxy> proxy =
      MUST(OutboundProxy::Listen(folder.Path("proxy.sock"), PublicAddressGuard({"127.0.0.1"})));

  Proxied() {
    listed.On("GET /package", http::TextReply(200, "package bytes"));
    unlisted.On("*", http::TextReply(200, "must not be reached"));
  }
};

TEST(OutboundProxy, ForwardsAndTunnelsOnlyToWhatTheGuardAdmits) {
  const Proxied net;
  const std::string& socket = net.proxy->socket_path();
  const std::string listed = fmt::format("127.0.0.1:{}", net.listed.port());
  const std::string unlisted = fmt::format("[::1]:{}", net.unlisted.port());

  const std::string forwarded = Exchange(
      socket, fmt::format("GET http://{}/package?v=1 HTTP/1.1\r\nHost: {}\r\n"
                          "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic eDp5\r\n\r\n",
                          listed, listed));
  EXPECT_THAT(forwarded, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(forwarded, HasSubstr("package bytes"));
  const test::SeenRequest seen = net.listed.Await(1, "/package").front();
  EXPECT_EQ(seen.target, "/package?v=1");
  EXPECT_FALSE(seen.headers.Has("Proxy-Authorization"));
  EXPECT_EQ(seen.headers.Get("Connection"), "close");

  const std::string tunnelled = Exchange(
      socket,
      fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\nGET /package HTTP/1.1\r\nHost: {0}\r\n"
                  "Connection: close\r\n\r\n",
                  listed));
  EXPECT_THAT(tunnelled, StartsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200"));
  EXPECT_THAT(tunnelled, HasSubstr("package bytes"));

  // Refused, with the guard's own words: a loopback address that is not listed, also by a name
  // or a form that leads there, and whatever is no http URL.
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::vector<Case> refused = {
      {fmt::format("CONNECT {} HTTP/1.1\r\n\r\n", unlisted), "403 Forbidden"},
      {fmt::format("GET http://{}/ HTTP/1.1\r\n\r\n", unlisted), "access to \"::1\" is blocked"},
      {fmt::format("CONNECT [0:0:0:0:0:0:0:1]:{} HTTP/1.1\r\n\r\n", net.unlisted.port()),
       "access to \"::1\" is blocked"},
      {fmt::format("CONNECT [::ffff:127.0.0.2]:{} HTTP/1.1\r\n\r\n", net.unlisted.port()),
       "is blocked"},
      {"CONNECT [::]:1 HTTP/1.1\r\n\r\n", "access to \"::\" is blocked"},
      {fmt::format("GET /package HTTP/1.1\r\nHost: {}\r\n\r\n", listed), "400 Bad Request"},
      {fmt::format("GET https://{}/package HTTP/1.1\r\n\r\n", listed), "use CONNECT for TLS"},
      {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "CONNECT needs a host and a port"},
      {"GET http://" + std::string(70000, 'a') + "/ HTTP/1.1\r\n\r\n", "431"},
  };
  for (const Case& c : refused) {
    EXPECT_THAT(Exchange(socket, c.request), HasSubstr(c.answer)) << c.request.substr(0, 80);
  }
  EXPECT_TRUE(net.unlisted.Requests().empty());
  EXPECT_EQ(net.listed.Requests().size(), 2);
}

// A tenant may open connections without end and leave them silent; the engine's descriptors are
// not theirs to take.
// What the proxy answers a process of host user `uid`: the thread that asks becomes that user
// alone, through the system calls themselves, since the C library's wrappers change every thread.
std::string ExchangeAs(int uid, const std::string& socket_path, std::string_view request) {
  std::string answer;
  std::jthread([&] {
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, uid, uid, uid) != 0 ||
        syscall(SYS_setresuid, uid, uid, uid) != 0) {
      ADD_FAILURE() << "cannot become host user " << uid;
      return;
    }
    answer = Exchange(socket_path, request);
  }).join();
  return answer;
}

TEST(OutboundProxy, ServesOnlyItsOwnUserAndTheUsersThatItWasOpenedFor) {
  ASSERT_EQ(geteuid(), 0U) << "only root can act as other host users; run the tests as root";
  constexpr int kConfined = 2'000'000'007;
  constexpr int kOther = 65534;
  test::TempDir folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  test::LoopbackServer listed{"127.0.0.1"};
  listed.On("GET /package", http::TextReply(200, "package bytes"));
  const auto proxy =
      MUST(OutboundProxy::Listen(folder.Path("proxy.sock"), PublicAddressGuard({"127.0.0.1"}), {},
                                 [](int uid) { return uid == kConfined; }));
  const std::string request =
      fmt::format("GET http://127.0.0.1:{}/package HTTP/1.1\r\n\r\n", listed.port());

  EXPECT_THAT(Exchange(proxy->socket_path(), request), HasSubstr("package bytes"));
  EXPECT_THAT(ExchangeAs(kConfined, proxy->socket_path(), request), HasSubstr("package bytes"));
  // Any user may connect to the socket, and another one is refused before it says anything.
  const int other = [&] {
    int fd = -1;
    std::jthread([&] {
      if (syscall(SYS_setresuid, kOther, kOther, kOther) == 0) fd = ConnectTo(proxy->socket_path());
    }).join();
    return fd;
  }();
  ASSERT_GE(other, 0);
  const std::string refused = ReadAnswer(other);
  close(other);
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 403 Forbidden"));
  EXPECT_THAT(refused, HasSubstr("serves only the host users that it was opened for"));
  EXPECT_THAT(ExchangeAs(kOther, proxy->socket_path(), request), Not(HasSubstr("package bytes")));
  EXPECT_EQ(listed.Requests("/package").size(), 2U);
}

TEST(OutboundProxy, HoldsAtMostItsCapOfConnectionsAndAnswersTheRestAtOnce) {
  const Proxied net;
  const std::string& socket = net.proxy->socket_path();
  const int cap = RelayLimits{}.max_connections;
  const size_t before = OpenDescriptors();
  std::vector<int> silent;
  for (int i = 0; i < cap + 64; ++i) silent.push_back(ConnectTo(socket));
  const std::string request =
      fmt::format("GET http://127.0.0.1:{}/package HTTP/1.1\r\n\r\n", net.listed.port());
  const std::string refused = Exchange(socket, request);
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 503")) << refused;
  EXPECT_THAT(refused, HasSubstr("too many connections"));
  // Ours, and at most the cap of the proxy's, and a few more that come and go.
  EXPECT_LE(OpenDescriptors(), before + silent.size() + cap + 8);
  // Those beyond the cap are closed, and a place once freed is taken again.
  EXPECT_TRUE(ClosedWithin(silent.back(), 5000));
  for (const int fd : silent) close(fd);
  EXPECT_TRUE(
      test::Eventually([&] { return Exchange(socket, request).contains("package bytes"); }));
}

TEST(OutboundProxy, EndsAHeadThatIsNotSentInTimeAndATunnelThatCarriesNothing) {
  const test::TempDir folder;
  test::LoopbackServer listed;
  listed.On("GET /package", http::TextReply(200, "package bytes"));
  const auto proxy = MUST(
      OutboundProxy::Listen(folder.Path("proxy.sock"), PublicAddressGuard({"127.0.0.1"}),
                            {.max_connections = 8, .head_timeout = 300ms, .idle_timeout = 600ms}));
  const std::string tunnel = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", listed.port());
  const std::string get = "GET /package HTTP/1.1\r\nHost: x\r\n\r\n";

  const int slow = ConnectTo(proxy->socket_path());
  ASSERT_EQ(write(slow, "GET http://127.0.0.1/ HTTP/1.1\r\n", 30), 30);
  const int idle = ConnectTo(proxy->socket_path());
  ASSERT_EQ(write(idle, tunnel.data(), tunnel.size()), std::ssize(tunnel));
  EXPECT_THAT(ReadAnswer(idle, "\r\n\r\n"), StartsWith("HTTP/1.1 200 Connection established"));
  // A tunnel in use stays open past the idle limit.
  const int busy = ConnectTo(proxy->socket_path());
  ASSERT_EQ(write(busy, tunnel.data(), tunnel.size()), std::ssize(tunnel));
  EXPECT_THAT(ReadAnswer(busy, "\r\n\r\n"), StartsWith("HTTP/1.1 200 Connection established"));
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(write(busy, get.data(), get.size()), std::ssize(get));
    EXPECT_THAT(ReadAnswer(busy, "package bytes"), HasSubstr("package bytes")) << i;
  }

  EXPECT_TRUE(ClosedWithin(slow, 5000));
  EXPECT_TRUE(ClosedWithin(idle, 5000));
  EXPECT_TRUE(ClosedWithin(busy, 5000));
  for (const int fd : {slow, idle, busy}) close(fd);
}

std::chrono::nanoseconds ProcessTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What became of callers who connected while this process had no descriptor left.
struct Waited {
  std::vector<int> connected;        // What each connect returned.
  std::chrono::nanoseconds spent{};  // The processor time that this process took meanwhile.
};

// Connects each of `callers` to `address` while this process has no descriptor left, and waits
// half a second so. What it gives is judged once descriptors are back, since saying what failed
// takes one under the sanitizers.
template <typename Address>
Waited ConnectWithNoDescriptorLeft(const std::vector<int>& callers, const Address& address) {
  Waited waited;
  rlimit before{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit limit = before;
  limit.rlim_cur = OpenDescriptors() + 64;
  // Under the old limit, which may be vast, nothing is taken.
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    ADD_FAILURE() << "cannot lower the limit of descriptors";
    return waited;
  }
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<int> taken;
  for (int fd; (fd = dup(nothing)) >= 0;) taken.push_back(fd);
  const int why = errno;
  for (const int fd : callers) {
    waited.connected.push_back(
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }
  const auto start = ProcessTime();
  std::this_thread::sleep_for(500ms);
  waited.spent = ProcessTime() - start;
  for (const int fd : taken) close(fd);
  close(nothing);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(why, EMFILE);
  return waited;
}

// When this process has no descriptor left, for whatever reason, the proxy waits for one to come
// free instead of spinning on its socket, and then serves those who waited; a tunnel that it
// carries meanwhile goes on. That tunnel is begun before and ended after the wait, as one in use
// would be: the sanitizers check the first call of a kind with a descriptor of their own, which
// they would not find while none is left.
TEST(OutboundProxy, WaitsForADescriptorWhenThereIsNone) {
  const Proxied net;
  const std::string listed = fmt::format("127.0.0.1:{}", net.listed.port());
  const std::string get = fmt::format("GET /package HTTP/1.1\r\nHost: {}\r\n\r\n", listed);
  const int tunnel = ConnectTo(net.proxy->socket_path());
  const std::string opening = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", listed);
  ASSERT_EQ(write(tunnel, opening.data(), opening.size()), std::ssize(opening));
  EXPECT_THAT(ReadAnswer(tunnel, "\r\n\r\n"), StartsWith("HTTP/1.1 200 Connection established"));
  ASSERT_EQ(write(tunnel, get.data(), get.size()), std::ssize(get));
  EXPECT_THAT(ReadAnswer(tunnel, "package bytes"), HasSubstr("package bytes"));
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  net.proxy->socket_path().copy(address.sun_path, sizeof address.sun_path - 1);
  const Waited waited = ConnectWithNoDescriptorLeft(waiting, address);
  EXPECT_THAT(waited.connected, ::testing::Each(0));
  EXPECT_LT(waited.spent, 100ms);
  const std::string request = fmt::format("GET http://{}/package HTTP/1.1\r\n\r\n", listed);
  for (const int fd : waiting) {
    EXPECT_EQ(write(fd, request.data(), request.size()), std::ssize(request));
    EXPECT_THAT(ReadAnswer(fd), HasSubstr("package bytes"));
    close(fd);
  }
  ASSERT_EQ(write(tunnel, get.data(), get.size()), std::ssize(get));
  EXPECT_THAT(ReadAnswer(tunnel, "package bytes"), HasSubstr("package bytes"));
  close(tunnel);
}

// The one way out of a confined child: what curl and a package fetch ask through the proxy that
// its environment names.
TEST(OutboundProxy, IsAConfinedChildsOneWayOut) {
  const Proxied net;
  const std::string home = net.folder.Write("project/kept", "");
  const os::RunResult run = os::Run(
      kCtx.WithTimeout(60s),
      {.program = "bash",
       .args = {"-c", fmt::format(
                          R"(curl -sS --noproxy '' http://127.0.0.1:{0}/package; echo
                              curl -sS --noproxy '' http://[::1]:{1}/; echo
                              curl -sS --noproxy '' https://[::1]:{1}/ 2>&1; echo
                              curl -sS --noproxy '' --proxy '' http://127.0.0.1:{0}/package 2>&1)",
                          net.listed.port(), net.unlisted.port())},
       .combine_output = true,
       .confinement = confine::Confinement{.home = net.folder.Path("project"),
                                           .network = {.proxy_socket = net.proxy->socket_path()},
                                           .required_by = "test.confine"}});

  EXPECT_THAT(run.out.text, StartsWith("package bytes\n")) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("\naccess to \"::1\" is blocked\n"));
  EXPECT_THAT(run.out.text, HasSubstr("CONNECT tunnel failed, response 403"));
  // Without the proxy, loopback is the child's own, where nothing listens.
  EXPECT_THAT(run.out.text, HasSubstr("Failed to connect to 127.0.0.1"));
  EXPECT_EQ(net.listed.Requests().size(), 1);
  EXPECT_TRUE(net.unlisted.Requests().empty());
}

// Starts `program` in the folder's "project" in a network of its own, whose `port` the relay's
// socket in `relay` leads to.
os::Process Hosted(const test::TempDir& folder, const std::string& relay, int port,
                   std::string program, std::vector<std::string> args) {
  return MUST(os::Process::Start({.program = std::move(program),
                                  .args = std::move(args),
                                  .dir = folder.Path("project"),
                                  .combine_output = true,
                                  .confinement = confine::Confinement{
                                      .home = folder.Path("project"),
                                      .network = {.inbound = {{.port = port, .folder = relay}}},
                                      .required_by = "test.confine"}}));
}

TEST(PortRelay, LetsTheHostReachAProgramThatListensInItsOwnNetwork) {
  const test::TempDir folder;
  const std::string home = folder.Write("project/index.html", "hosted page\n");
  const std::string relay = folder.Path("relay");
  std::filesystem::create_directory(relay);
  const int port = FreePort();
  const auto forward = MUST(PortRelay::Listen("", port, relay + "/" + std::to_string(port)));
  os::Process program = Hosted(folder, relay, port, "/usr/bin/python3",
                               {"-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)});

  const Client client({.timeout = 5s});
  for (const std::string_view host : {"127.0.0.1", "[::1]"}) {
    const std::string url = fmt::format("http://{}:{}/index.html", host, port);
    EXPECT_TRUE(test::Eventually([&] {
      const Result<ClientResponse> answer = client.Do(kCtx, GetRequest(url));
      return answer && answer->body == "hosted page\n";
    })) << url;
  }
  EXPECT_THAT(test::ErrorText(PortRelay::Listen("", port, relay + "/again")),
              HasSubstr("listen on port"));

  // The program may swap its socket for a link to any socket of the host, which is not followed.
  const std::string other = folder.Path("other.sock");
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  other.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string own = relay + "/" + std::to_string(port);
  std::filesystem::remove(own);
  std::filesystem::create_symlink(other, own);
  EXPECT_FALSE(client.Do(kCtx, GetRequest(fmt::format("http://127.0.0.1:{}/", port))));
  pollfd called{.fd = listener, .events = POLLIN};
  EXPECT_EQ(poll(&called, 1, 1000), 0);
  close(listener);
}

// What the relay tells a visitor while no program answers.
constexpr std::string_view kNotRunning =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnone";

// Serves its folder on the port given, with room for all the visitors who come at once.
constexpr std::string_view kServer =
    "import http.server, sys\n"
    "class Server(http.server.ThreadingHTTPServer): request_queue_size = 128\n"
    "Server((\"127.0.0.1\", int(sys.argv[1])), http.server.SimpleHTTPRequestHandler)"
    ".serve_forever()";

// A program that has yet to listen in its own network, or whose relay ends the connection before
// the program has said a word, leaves each visitor the refusal rather than a closed connection;
// what a program says goes through as it is, however it ends.
TEST(PortRelay, AVisitorThatNoProgramAnswersIsGivenTheRefusal) {
  const test::TempDir folder;
  folder.Write("project/index.html", "hosted page\n");
  const std::string relay = folder.Path("relay");
  std::filesystem::create_directory(relay);
  const int port = FreePort();
  const auto forward = MUST(PortRelay::Listen("127.0.0.1", port, relay + "/" + std::to_string(port),
                                              {}, std::nullopt, std::string(kNotRunning)));
  os::Process program =
      Hosted(folder, relay, port, "/bin/sh",
             {"-c", fmt::format("sleep 2; exec /usr/bin/python3 -c '{}' \"$1\"", kServer), "sh",
              std::to_string(port)});
  // Many visitors at once, each until the program answers: a refusal holds no connection of the
  // relay's cap for longer than its visitor stays.
  const Client client({.timeout = 5s});
  const std::string url = fmt::format("http://127.0.0.1:{}/index.html", port);
  std::atomic<int> refused = 0;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> visitors;
  for (int visitor = 0; visitor < 50; ++visitor) {
    visitors.emplace_back([&] {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < until) {
        const Result<ClientResponse> answer = client.Do(kCtx, GetRequest(url));
        if (answer && answer->body == "hosted page\n") return;
        if (answer && answer->status == 503 && answer->body == "none") {
          ++refused;
          continue;
        }
        const std::lock_guard lock(mutex);
        failures.push_back(answer ? answer->body : answer.error().text());
      }
      const std::lock_guard lock(mutex);
      failures.push_back("never answered by the program");
    });
  }
  for (std::thread& visitor : visitors) visitor.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_GT(refused.load(), 50);

  // A relay that takes the visitor and lets go of it unanswered, and one that answers and ends.
  for (const std::string_view said :
       {std::string_view(), std::string_view("HTTP/1.0 204 No Content\r\n\r\n")}) {
    SCOPED_TRACE(said);
    const std::string path = folder.Path("inside.sock");
    std::filesystem::remove(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const int other = FreePort();
    const auto taken = MUST(
        PortRelay::Listen("127.0.0.1", other, path, {}, std::nullopt, std::string(kNotRunning)));
    std::thread inside([&] {
      const int caller = accept(listener, nullptr, nullptr);
      char request[4096];
      std::ignore = read(caller, request, sizeof request);
      if (!said.empty()) std::ignore = write(caller, said.data(), said.size());
      close(caller);
    });
    const Result<ClientResponse> answer =
        client.Do(kCtx, GetRequest(fmt::format("http://127.0.0.1:{}/", other)));
    inside.join();
    close(listener);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, said.empty() ? 503 : 204);
    EXPECT_EQ(answer->body, said.empty() ? "none" : "");
  }
}

// Whether a connection to `address`, an IP address of this host, and `port` is taken.
bool Reaches(const std::string& address, int port) {
  sockaddr_in v4{.sin_family = AF_INET, .sin_port = htons(port)};
  sockaddr_in6 v6{.sin6_family = AF_INET6, .sin6_port = htons(port)};
  const bool is_v4 = inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1;
  EXPECT_TRUE(is_v4 || inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) << address;
  const int caller = socket(is_v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool reached =
      is_v4 ? connect(caller, reinterpret_cast<const sockaddr*>(&v4), sizeof v4) == 0
            : connect(caller, reinterpret_cast<const sockaddr*>(&v6), sizeof v6) == 0;
  close(caller);
  return reached;
}

// A relay named an address listens there, and at the same place by the other family: the loopback
// address or every one. Named none, it listens on every address.
TEST(PortRelay, ListensAtTheAddressThatItIsGivenAndItsTwinOrOnEveryOne) {
  const test::TempDir folder;
  const struct {
    std::string host;
    bool by_v4, by_v6;
  } cases[] = {{"127.0.0.1", true, true}, {"::1", true, true}, {"0.0.0.0", true, true},
               {"::", true, true},        {"", true, true},    {"127.0.0.2", false, false}};
  for (const auto& [host, by_v4, by_v6] : cases) {
    const int port = FreePort();
    const auto relay = MUST(PortRelay::Listen(host, port, folder.Path("inside.sock")));
    EXPECT_EQ(Reaches("127.0.0.1", port), by_v4) << host;
    EXPECT_EQ(Reaches("::1", port), by_v6) << host;
    if (!host.empty() && host != "::" && host != "0.0.0.0") {
      EXPECT_TRUE(Reaches(host, port)) << host;
    }
  }
  EXPECT_THAT(test::ErrorText(PortRelay::Listen("localhost", FreePort(), folder.Path("s"))),
              HasSubstr("listen at localhost"));
}

// A listener of `family` at `address` and `port`, which the caller closes; -1 where it cannot bind.
int ListenAtPort(int family, const char* address, int port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in v4{.sin_family = AF_INET, .sin_port = htons(port)};
  sockaddr_in6 v6{.sin6_family = AF_INET6, .sin6_port = htons(port)};
  const bool bound = family == AF_INET
                         ? inet_pton(AF_INET, address, &v4.sin_addr) == 1 &&
                               bind(fd, reinterpret_cast<const sockaddr*>(&v4), sizeof v4) == 0
                         : inet_pton(AF_INET6, address, &v6.sin6_addr) == 1 &&
                               bind(fd, reinterpret_cast<const sockaddr*>(&v6), sizeof v6) == 0;
  if (!bound || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Where another listener holds the twin of the address, the relay does not listen at all, nor
// keeps the address that it could take; while it listens, neither is anyone else's.
TEST(PortRelay, HoldsBothOrNeitherOfAnAddressAndItsTwin) {
  const test::TempDir folder;
  const struct {
    const char* host;
    int twin_family;
    const char* twin;
  } cases[] = {{"127.0.0.1", AF_INET6, "::1"},
               {"::1", AF_INET, "127.0.0.1"},
               {"0.0.0.0", AF_INET6, "::"},
               {"::", AF_INET, "0.0.0.0"}};
  for (const auto& [host, twin_family, twin] : cases) {
    SCOPED_TRACE(host);
    const int port = FreePort();
    const int other = ListenAtPort(twin_family, twin, port);
    ASSERT_GE(other, 0);
    EXPECT_THAT(test::ErrorText(PortRelay::Listen(host, port, folder.Path("inside.sock"))),
                HasSubstr(fmt::format("listen on port {} at {}", port, twin)));
    close(other);
    {
      const auto relay = MUST(PortRelay::Listen(host, port, folder.Path("inside.sock")));
      EXPECT_EQ(ListenAtPort(twin_family, twin, port), -1);
    }
    const int freed = ListenAtPort(twin_family, twin, port);
    EXPECT_GE(freed, 0);
    close(freed);
  }
}

// On a host without IPv6 at its loopback, the relay holds the port by IPv4 alone. The host's
// network stays as it is: the test makes such a network of its own, which takes root.
TEST(PortRelay, HoldsThePortByOneFamilyWhereTheHostHasNoOther) {
  ASSERT_EQ(geteuid(), 0U) << "only root makes a network; run the tests as root, as CI does";
  const test::TempDir folder;
  std::thread([&] {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    const int setting = open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(setting, 0) << std::strerror(errno);
    ASSERT_EQ(write(setting, "1", 1), 1);
    close(setting);
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    ASSERT_EQ(ioctl(control, SIOCGIFFLAGS, &loopback), 0);
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    ASSERT_EQ(ioctl(control, SIOCSIFFLAGS, &loopback), 0);
    close(control);
    EXPECT_EQ(ListenAtPort(AF_INET6, "::1", 8080), -1);  // This network has no ::1.
    for (const std::string host : {"127.0.0.1", "0.0.0.0"}) {
      const auto relay = PortRelay::Listen(host, 8080, folder.Path("inside.sock"));
      ASSERT_TRUE(relay) << host << ": " << test::ErrorText(relay);
      EXPECT_TRUE(Reaches("127.0.0.1", 8080)) << host;
    }
  }).join();
}

// A listener on a Unix socket at `path`, which the caller closes.
int ListenAt(const std::string& path) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 16), 0);
  return listener;
}

// A connection that `listener` is given within `wait_ms`, or -1.
int AcceptWithin(int listener, int wait_ms) {
  pollfd called{.fd = listener, .events = POLLIN};
  if (poll(&called, 1, wait_ms) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectToPort(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Anyone who reaches a hosted program's port may open connections without end and leave them
// silent; they are the engine's descriptors that the relay holds.
TEST(PortRelay, HoldsAtMostItsCapOfConnectionsAndEndsThoseThatCarryNothing) {
  const test::TempDir folder;
  const int port = FreePort();
  const std::string inside = folder.Path("inside.sock");
  const int program = ListenAt(inside);
  const auto relay =
      MUST(PortRelay::Listen("", port, inside, {.max_connections = 2, .idle_timeout = 800ms}));

  std::vector<int> callers;
  std::vector<int> reached;
  for (int i = 0; i < 2; ++i) {
    callers.push_back(ConnectToPort(port));
    reached.push_back(AcceptWithin(program, 5000));
    EXPECT_GE(reached.back(), 0) << i;
  }
  const int beyond = ConnectToPort(port);
  EXPECT_TRUE(ClosedWithin(beyond, 400));
  EXPECT_EQ(AcceptWithin(program, 0), -1);
  EXPECT_FALSE(ClosedWithin(callers.front(), 0));

  for (const int caller : callers) EXPECT_TRUE(ClosedWithin(caller, 5000));
  const int again = ConnectToPort(port);
  reached.push_back(AcceptWithin(program, 5000));
  EXPECT_GE(reached.back(), 0);
  for (const int fd : callers) close(fd);
  for (const int fd : reached) close(fd);
  for (const int fd : {beyond, again, program}) close(fd);
}

// A socket at the program's name that another user made, or that another user listens on, could
// answer in the program's place: the visitor is closed unanswered. Giving a socket away takes root.
TEST(PortRelay, HandsAVisitorOnlyToASocketThatTheProgramsUserMadeAndListensOn) {
  ASSERT_EQ(geteuid(), 0U) << "only root may give a socket away; run the tests as root, as CI does";
  constexpr int kOther = 65534;
  struct Case {
    std::string_view name;
    std::optional<int> maker;  // Whom the relay expects.
    int owner;                 // Who the socket's file belongs to; the test listens as root.
    bool carried;
  } const cases[] = {
      {"made and listened on by the expected user", std::nullopt, 0, true},
      {"made by another user", kOther, 0, false},
      {"given to the expected user, listened on by another", kOther, kOther, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const test::TempDir folder;
    const int port = FreePort();
    const std::string inside = folder.Path("inside.sock");
    const int program = ListenAt(inside);
    ASSERT_EQ(lchown(inside.c_str(), test.owner, test.owner), 0);
    const auto relay = MUST(PortRelay::Listen("", port, inside, {}, test.maker));
    const int visitor = ConnectToPort(port);
    ASSERT_EQ(write(visitor, "GET / HTTP/1.1\r\n\r\n", 18), 18);
    const int reached = AcceptWithin(program, test.carried ? 5000 : 500);
    if (test.carried) {
      ASSERT_GE(reached, 0);
      EXPECT_EQ(ReadAnswer(reached, "\r\n\r\n"), "GET / HTTP/1.1\r\n\r\n");
      ASSERT_EQ(write(reached, "answered", 8), 8);
      EXPECT_EQ(ReadAnswer(visitor, "answered"), "answered");
    } else {
      // Where the listener is asked who it is, it is reached, and left at once unspoken to.
      if (reached >= 0) {
        EXPECT_EQ(ReadAnswer(reached, {}, 5000), "");
      }
      EXPECT_EQ(ReadAnswer(visitor, {}, 5000), "");
    }
    for (const int fd : {visitor, reached, program}) {
      if (fd >= 0) close(fd);
    }
  }
}

// The relay to a hosted program, too, waits for a descriptor when there is none, then carries the
// connections of those who waited, and one that it carried meanwhile goes on: begun before and
// ended after the wait, as the proxy's tunnel is.
TEST(PortRelay, WaitsForADescriptorWhenThereIsNone) {
  const test::TempDir folder;
  const int port = FreePort();
  const std::string inside = folder.Path("inside.sock");
  const int program = ListenAt(inside);
  const auto relay = MUST(PortRelay::Listen("", port, inside));
  const int carried = ConnectToPort(port);
  const int carried_inside = AcceptWithin(program, 5000);
  ASSERT_GE(carried_inside, 0);
  ASSERT_EQ(write(carried, "before", 6), 6);
  EXPECT_EQ(ReadAnswer(carried_inside, "before"), "before");
  std::vector<int> callers;
  for (int i = 0; i < 4; ++i) callers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const Waited waited = ConnectWithNoDescriptorLeft(callers, address);
  EXPECT_THAT(waited.connected, ::testing::Each(0));
  EXPECT_LT(waited.spent, 100ms);
  for (size_t i = 0; i < callers.size(); ++i) {
    const char said = static_cast<char>('a' + i);
    EXPECT_EQ(write(callers[i], &said, 1), 1);
    shutdown(callers[i], SHUT_WR);
  }
  std::string heard;
  for (size_t i = 0; i < callers.size(); ++i) {
    const int reached = AcceptWithin(program, 5000);
    ASSERT_GE(reached, 0) << i;
    heard += ReadAnswer(reached);
    close(reached);
  }
  std::ranges::sort(heard);
  EXPECT_EQ(heard, "abcd");
  ASSERT_EQ(write(carried, "after", 5), 5);
  EXPECT_EQ(ReadAnswer(carried_inside, "after"), "after");
  for (const int fd : callers) close(fd);
  for (const int fd : {carried, carried_inside, program}) close(fd);
}

}  // namespace
}  // namespace loom::http
