#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "base/http/outbound_proxy.h"
#include "base/os/file.h"
#include "base/os/privileged_ports.h"
#include "corvane/deploy/local_hosting.h"
#include "testing/basics/assertions.h"
#include "testing/basics/free_port.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/silent_socket.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::deploy {
namespace {

namespace fs = std::filesystem;

// An old product is removed while its program, which may still run, keeps swapping a folder of it
// for a link out: the removal never follows the link, and what lies outside stays.
TEST(LocalHosting, RemovesAnOldProductWithoutFollowingTheLinksThatItsProgramLeaves) {
  const test::TempDir dir;
  dir.Write("outside/keep/file.txt", "kept");
  LocalHosting hosting(dir.Path("web"), "http://127.0.0.1:1", config::ProjectConfinement::Off(),
                       SystemClock());
  int removed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<StagingDir> staging = MUST(hosting.NewStagingDir());
    const std::string old = staging->path + "/old";
    MUST(os::MakeDirectories(old + "/sub/keep"));
    MUST(os::WriteFile(old + "/sub/keep/file.txt", "product"));
    fs::create_directory_symlink(dir.Path("outside"), old + "/link");
    {
      const test::PathExchanger program(old + "/sub", old + "/link");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::string path = staging->path;
      staging.reset();
      removed += fs::exists(fs::symlink_status(path)) ? 0 : 1;
    }
    ASSERT_EQ(dir.Read("outside/keep/file.txt"), "kept");
  }
  EXPECT_GT(removed, 0);
}

// A product is a folder of the project's, which its bound holds: an output past it is not copied.
TEST(LocalHosting, CopiesNoOutputThatWouldTakeTheProductPastTheProjectsBound) {
  const test::TempDir dir;
  config::Config config;
  config.agent.max_disk = 1 << 20;
  config.backup.dir = dir.Path("engine/backups");
  config.log.file = dir.Path("engine/logs/corvane.log");
  config.knowledge.upload_dir = dir.Path("engine/uploads");
  LocalHosting hosting(dir.Path("web"), "http://127.0.0.1:1", config::ProjectConfinement(config),
                       SystemClock());
  dir.Write("site/index.html", std::string(2 << 20, 'x'));
  EXPECT_THAT(test::ErrorText(hosting.DeployStaticSite(7, dir.Path("site"))),
              ::testing::HasSubstr("past `agent.max_disk` (1.0 MiB): nothing was written"));
  EXPECT_FALSE(fs::exists(dir.Path("web/projects/7")));
  dir.Write("site/index.html", "small");
  EXPECT_OK(hosting.DeployStaticSite(7, dir.Path("site")));
  EXPECT_EQ(dir.Read("web/projects/7/index.html"), "small");
  // A program's one file alike.
  dir.Write("program", std::string(2 << 20, 'x'));
  EXPECT_THAT(test::ErrorText(hosting.DeployGoBinary(7, dir.Path("program"), 0)),
              ::testing::HasSubstr("past `agent.max_disk` (1.0 MiB): nothing was written"));
  EXPECT_EQ(dir.Read("web/projects/7/index.html"), "small");
  // A file with holes takes little of the disk, but its copy is written whole: it is held to the
  // bound by its size.
  for (const std::string name : {"site/holes", "program"}) {
    dir.Write(name, "");
    fs::resize_file(dir.Path(name), 4 << 20);
  }
  EXPECT_THAT(test::ErrorText(hosting.DeployStaticSite(7, dir.Path("site"))),
              ::testing::HasSubstr("past `agent.max_disk` (1.0 MiB): nothing was written"));
  EXPECT_THAT(test::ErrorText(hosting.DeployGoBinary(7, dir.Path("program"), 0)),
              ::testing::HasSubstr("past `agent.max_disk` (1.0 MiB): nothing was written"));
  EXPECT_EQ(dir.Read("web/projects/7/index.html"), "small");
  // Nor do the names of one file: each is copied as a file of its own.
  fs::remove(dir.Path("site/holes"));
  dir.Write("site/linked", std::string(256 << 10, 'l'));
  for (int name = 0; name < 8; ++name) {
    fs::create_hard_link(dir.Path("site/linked"), dir.Path(fmt::format("site/name-{}", name)));
  }
  EXPECT_THAT(test::ErrorText(hosting.DeployStaticSite(7, dir.Path("site"))),
              ::testing::HasSubstr("past `agent.max_disk` (1.0 MiB): nothing was written"));
  EXPECT_EQ(dir.Read("web/projects/7/index.html"), "small");
}

// A program's log is opened below its folder held, and the program writes it. Its folder lies
// outside the web root, which serves neither the program nor its log, and the site that the project
// published before is taken down.
TEST(LocalHosting, StartsAProgramWritingItsLogInItsOwnFolderOutsideTheWebRoot) {
  const test::TempDir dir;
  dir.Write("site/index.html", "the earlier site");
  const std::string program = dir.WriteScript("build/server", "echo started; exec sleep 30");
  LocalHosting hosting(dir.Path("web"), "http://127.0.0.1:1", config::ProjectConfinement::Off(),
                       SystemClock());
  MUST(hosting.DeployStaticSite(7, dir.Path("site")));
  MUST(hosting.DeployGoBinary(7, program, 1));
  const std::string log = dir.Path("hosted/7/server.log");
  for (int wait = 0; wait < 200 && MUST(os::ReadFile(log)).empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(MUST(os::ReadFile(log)), "started\n");
  EXPECT_EQ(HostedRootOf(dir.Path("web")), dir.Path("hosted"));
  EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.Path("hosted/7")).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_directory(dir.Path("web/projects/7")));
  EXPECT_TRUE(fs::is_empty(dir.Path("web/projects/7")));
  hosting.Stop();
}

// A program that ends as it starts, however it ends, fails its deploy, which says how it ended.
TEST(LocalHosting, FailsTheDeployOfAProgramThatEndsAsItStarts) {
  const test::TempDir dir;
  LocalHosting hosting(dir.Path("web"), "http://127.0.0.1:1", config::ProjectConfinement::Off(),
                       SystemClock());
  const struct {
    std::string_view script;
    std::string_view said;
  } cases[] = {
      {"echo starting; exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"sleep 0.2", "with exit code 0"},
  };
  for (const auto& [script, said] : cases) {
    const std::string program = dir.WriteScript("build/server", std::string(script));
    EXPECT_THAT(test::ErrorText(hosting.DeployGoBinary(7, program, 1)),
                ::testing::AllOf(::testing::StartsWith("start go binary: the program ended as it "
                                                       "started"),
                                 ::testing::HasSubstr(said)))
        << script;
  }
  hosting.Stop();
}

// This host's loopback address of `family` (AF_INET or AF_INET6) at `port`, and its size.
std::pair<sockaddr_storage, socklen_t> Loopback(int family, int port) {
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4 = {.sin_family = AF_INET, .sin_port = htons(port)};
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return {address, sizeof v4};
  }
  reinterpret_cast<sockaddr_in6&>(address) = {
      .sin6_family = AF_INET6, .sin6_port = htons(port), .sin6_addr = in6addr_loopback};
  return {address, sizeof(sockaddr_in6)};
}

// Whether a connection to this host's loopback address of `family` at `port` is taken.
bool Reaches(int family, int port) {
  const auto [address, size] = Loopback(family, port);
  const int caller = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool reached = connect(caller, reinterpret_cast<const sockaddr*>(&address), size) == 0;
  close(caller);
  return reached;
}

// A hosting whose programs run confined, in networks of their own, and a program that runs on.
struct ConfinedHosting {
  explicit ConfinedHosting(std::string listen_host = "", Clock& clock = SystemClock())
      : hosting(dir.Path("web"), "http://127.0.0.1:1",
                config::ProjectConfinement::WithNetwork(network), clock, std::move(listen_host)) {}
  ~ConfinedHosting() { hosting.Stop(); }

  const test::TempDir dir;
  const std::string network = dir.Path("network");
  const bool made = fs::create_directory(network);  // before the proxy listens in it
  const std::unique_ptr<http::OutboundProxy> proxy =
      MUST(http::OutboundProxy::Listen(network + "/proxy", http::PublicAddressGuard({})));
  const std::string program = dir.WriteScript("build/server", "sleep 30");
  LocalHosting hosting;
};

// The engine that listens at the loopback address relays its hosted programs' ports from both
// loopback addresses, so that another user of the host takes neither.
TEST(LocalHosting, RelaysAConfinedProgramsPortFromTheLoopbackOfBothFamilies) {
  ConfinedHosting confined("127.0.0.1");
  const int port = test::FreePort();
  ASSERT_OK(confined.hosting.DeployGoBinary(7, confined.program, port));
  EXPECT_TRUE(Reaches(AF_INET, port));
  EXPECT_TRUE(Reaches(AF_INET6, port));
}

// Whether another socket of this host could take the loopback's `port` now, at the loopback
// address of `family`, or of either where none is named.
bool Bindable(int port, int family = AF_UNSPEC) {
  if (family == AF_UNSPEC) return Bindable(port, AF_INET) || Bindable(port, AF_INET6);
  const auto [address, size] = Loopback(family, port);
  const int taker = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool bound = bind(taker, reinterpret_cast<const sockaddr*>(&address), size) == 0;
  close(taker);
  return bound;
}

// A hosted program that answers every visit at `port` with `said`.
std::string AnsweringProgram(const test::TempDir& dir, int port, std::string_view said) {
  return dir.WriteScript("build/server", fmt::format(R"(exec /usr/bin/python3 -c '
import http.server
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "{0}")
        self.end_headers()
        self.wfile.write(b"{1}")
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", {2}), Answer).serve_forever()')",
                                                     said.size(), said, port));
}

// What a visit to the loopback's `port` is answered: the status and the body, or "" where none.
std::string Visit(int port) {
  const http::Client client({.timeout = 5s});
  const auto answer =
      client.Do(Context::Background(), http::GetRequest(fmt::format("http://127.0.0.1:{}/", port)));
  return answer ? fmt::format("{} {}", answer->status, answer->body) : "";
}

// While another socket of the host tries to take a hosted program's port again and again, and
// visitors keep calling, the program is deployed anew: the port is the engine's throughout, and
// every visit is answered by a program of the project's, told that none runs, or closed unanswered
// while a program has yet to listen.
TEST(LocalHosting, HoldsAConfinedProgramsPortAcrossItsRedeploys) {
  ConfinedHosting confined("127.0.0.1");
  const int port = test::FreePort();
  ASSERT_OK(confined.hosting.DeployGoBinary(7, AnsweringProgram(confined.dir, port, "v0"), port));
  ASSERT_TRUE(test::Eventually([&] { return Visit(port) == "200 v0"; }, 10s));

  std::atomic<bool> done = false;
  std::atomic<int> taken = 0;
  std::vector<std::string> answers;
  std::thread taker([&] {
    while (!done) taken += Bindable(port) ? 1 : 0;
  });
  std::thread visitor([&] {
    while (!done) answers.push_back(Visit(port));
  });
  for (const std::string_view version : {"v1", "v2", "v3"}) {
    EXPECT_OK(
        confined.hosting.DeployGoBinary(7, AnsweringProgram(confined.dir, port, version), port));
  }
  EXPECT_TRUE(test::Eventually([&] { return Visit(port) == "200 v3"; }, 10s));
  done = true;
  taker.join();
  visitor.join();

  EXPECT_EQ(taken, 0);
  for (const std::string& answer : answers) {
    EXPECT_THAT(answer, ::testing::AnyOf("200 v0", "200 v1", "200 v2", "200 v3", "",
                                         "503 the project's program is not running\n"));
  }
}

// A program that does not start leaves its port held and its visitors told so; a deploy at another
// port frees the earlier one only once the new one is held.
TEST(LocalHosting, KeepsThePortOfAConfinedProgramThatFailsToStartAndFreesItOnAMove) {
  ConfinedHosting confined("127.0.0.1");
  const int port = test::FreePort();
  ASSERT_OK(confined.hosting.DeployGoBinary(7, AnsweringProgram(confined.dir, port, "up"), port));
  ASSERT_TRUE(test::Eventually([&] { return Visit(port) == "200 up"; }, 10s));

  EXPECT_THAT(test::ErrorText(confined.hosting.DeployGoBinary(
                  7, confined.dir.WriteScript("build/server", "exit 3"), port)),
              ::testing::HasSubstr("exit status 3"));
  EXPECT_FALSE(Bindable(port));
  EXPECT_EQ(Visit(port), "503 the project's program is not running\n");

  const int moved = test::FreePort();
  ASSERT_OK(
      confined.hosting.DeployGoBinary(7, AnsweringProgram(confined.dir, moved, "moved"), moved));
  EXPECT_TRUE(test::Eventually([&] { return Visit(moved) == "200 moved"; }, 10s));
  EXPECT_TRUE(Bindable(port, AF_INET));
  EXPECT_TRUE(Bindable(port, AF_INET6));
  EXPECT_FALSE(Bindable(moved));
}

// A program's sandbox is torn down only once the program has ended, and until then its relay may
// still take a visitor's connection and leave it unanswered. Once the deploy has failed, a visitor
// is told that no program runs, whatever still listens where the program was reached.
TEST(LocalHosting, TellsAVisitorThatNoProgramRunsOnceItsDeployHasFailed) {
  test::ManualClock clock;  // frozen: the deploy waits for the program's end alone
  ConfinedHosting confined("127.0.0.1", clock);
  const int port = test::FreePort();
  // The program ends once its relay's socket has been taken over by one that takes connections and
  // never answers them, as its relay may do until the sandbox is gone.
  const std::string program = confined.dir.WriteScript(
      "build/server",
      "for wait in $(seq 1000); do [ -e lingering ] && break; sleep 0.01; done; exit 3");
  std::optional<test::SilentSocket> lingering;
  std::thread sandbox([&] {
    std::string relay;
    const auto listening = [&] {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(confined.network, ignored)) {
        const fs::path socket = entry.path() / std::to_string(port);
        if (fs::is_socket(socket, ignored)) relay = socket;
      }
      return !relay.empty();
    };
    if (!test::Eventually(listening, 10s)) {
      ADD_FAILURE() << "the program's relay never listened";
      return;
    }
    fs::remove(relay);
    lingering.emplace(relay, 8);
    confined.dir.Write("hosted/7/lingering", "");
  });
  EXPECT_THAT(test::ErrorText(confined.hosting.DeployGoBinary(7, program, port)),
              ::testing::HasSubstr("exit status 3"));
  sandbox.join();
  EXPECT_EQ(Visit(port), "503 the project's program is not running\n");
}

// Puts this process, which must have one thread, in a network of its own, with its loopback up,
// where ports below `first` are kept for the host's own services; a user of its own first, where
// it is not root. Gives what failed, or nothing.
std::string InANetworkOfItsOwn(int first) {
  const auto write = [](std::string_view path, const std::string& text) -> std::string {
    const Result<void> written = os::WriteFile(path, text);
    return written ? "" : written.error().text();
  };
  if (geteuid() != 0) {
    const std::string uid = fmt::format("0 {} 1", geteuid());
    const std::string gid = fmt::format("0 {} 1", getegid());
    if (unshare(CLONE_NEWUSER) != 0) return fmt::format("unshare a user: {}", strerror(errno));
    for (const auto& [path, text] :
         {std::pair{"/proc/self/setgroups", std::string("deny")},
          std::pair{"/proc/self/uid_map", uid}, std::pair{"/proc/self/gid_map", gid}}) {
      if (std::string failed = write(path, text); !failed.empty()) return "map the user: " + failed;
    }
  }
  if (unshare(CLONE_NEWNET) != 0) return fmt::format("unshare a network: {}", strerror(errno));
  if (std::string failed =
          write("/proc/sys/net/ipv4/ip_unprivileged_port_start", std::to_string(first));
      !failed.empty()) {
    return "keep the ports: " + failed;
  }
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  const bool up = ioctl(control, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags |= IFF_UP, ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
  close(control);
  return up ? "" : fmt::format("bring the loopback up: {}", strerror(errno));
}

// What deploys at the last port kept for the host's own services and the first not kept got wrong,
// in a network where ports below 2000 are kept; nothing where the first was refused and nothing
// listens there, and the second's relay answers.
std::string KeptPortFaults() {
  if (std::string failed = InANetworkOfItsOwn(2000); !failed.empty()) return failed;
  const int kept = os::FirstUnprivilegedPort() - 1;
  if (kept != 1999) return fmt::format("port {} is the last one kept", kept);
  ConfinedHosting confined;
  LocalHosting& hosting = confined.hosting;
  const std::string& program = confined.program;
  std::string faults = test::ErrorText(hosting.DeployGoBinary(7, program, kept));
  if (faults.contains("port 1999 is kept for this host's own services")) faults.clear();
  // A listener of its own shows that the loopback answers at the kept port once one listens.
  const auto reach = [](int port) { return Reaches(AF_INET, port); };
  if (reach(kept)) faults += "; something listens at the kept port";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(kept)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || !reach(kept)) {
    faults += "; the loopback does not answer at the kept port";
  }
  close(listener);
  // The first port that is not kept is the program's to take, and its relay answers there.
  if (const auto first = hosting.DeployGoBinary(8, program, kept + 1); !first) {
    faults += "; a deploy at the first port not kept: " + first.error().text();
  } else if (!reach(kept + 1)) {
    faults += "; nothing answers at the first port not kept";
  }
  hosting.Stop();
  return faults;
}

// The relay to a confined program listens as the engine, which may listen where the program could
// not: a port kept for this host's own services is not the program's to take. Tried in a network
// of its own, which keeps ports whatever the host's keeps.
TEST(LocalHosting, TakesForAConfinedProgramNoPortKeptForTheHostsOwnServices) {
  // The child starts afresh rather than forked from a process that may run threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string faults = KeptPortFaults();
        std::fprintf(stderr, "%s\n", faults.c_str());
        std::_Exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace loom::corvane::deploy
