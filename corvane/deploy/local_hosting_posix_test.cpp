#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/http/outbound_proxy.h"
#include "base/os/file.h"
#include "base/os/privileged_ports.h"
#include "corvane/deploy/local_hosting.h"
#include "testing/basics/assertions.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::deploy {
namespace {

namespace fs = std::filesystem;

// An old product is removed while its program, which may still run, keeps swapping a folder of it
// for a link out: the removal never follows the link, and what lies outside stays.
TEST(LocalHosting, RemovesAnOldProductWithoutFollowingTheLinksThatItsProgramLeaves) {
  const test::TempDir dir;
  dir.Write("outside/keep/file.txt", "kept");
  LocalHosting hosting(dir.Path("web"), "http://127.0.0.1:1", config::ProjectConfinement::Off());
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

// A program's log is opened below its product's folder held, and the program writes it.
TEST(LocalHosting, StartsAProgramWritingItsLogInItsProductFolder) {
  const test::TempDir dir;
  const std::string program = dir.WriteScript("build/server", "echo started");
  LocalHosting hosting(dir.Path("web"), "http://127.0.0.1:1", config::ProjectConfinement::Off());
  MUST(hosting.DeployGoBinary(7, program, 1));
  const std::string log = dir.Path("web/projects/7/server.log");
  for (int wait = 0; wait < 200 && MUST(os::ReadFile(log)).empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(MUST(os::ReadFile(log)), "started\n");
  hosting.Stop();
}

// The relay to a confined program listens as the engine, which may listen where the program could
// not: a port kept for this host's own services is not the program's to take.
TEST(LocalHosting, TakesForAConfinedProgramNoPortKeptForTheHostsOwnServices) {
  const int kept = os::FirstUnprivilegedPort() - 1;
  if (kept < 1) GTEST_SKIP() << "any process may listen on any port here";
  const test::TempDir dir;
  const std::string network = dir.Path("network");
  fs::create_directory(network);
  const auto proxy =
      MUST(http::OutboundProxy::Listen(network + "/proxy", http::PublicAddressGuard({})));
  const std::string program = dir.WriteScript("build/server", "sleep 30");
  LocalHosting hosting(dir.Path("web"), "http://127.0.0.1:1",
                       config::ProjectConfinement::WithNetwork(network));

  EXPECT_THAT(
      test::ErrorText(hosting.DeployGoBinary(7, program, kept)),
      ::testing::HasSubstr(fmt::format("port {} is kept for this host's own services", kept)));
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(kept)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(caller);
  hosting.Stop();
}

}  // namespace
}  // namespace loom::corvane::deploy
