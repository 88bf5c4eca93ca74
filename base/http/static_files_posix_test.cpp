#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/http/static_files.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::http {
namespace {

// What a program that may write in the served folder can do: keep exchanging a folder of its own
// with a link out of it while files are asked for through that folder.
TEST(StaticFiles, ServesNothingOutsideItsRootWhileTheTreeChanges) {
  const test::TempDir dir;
  dir.Write("web/swapped/page.txt", "inside");
  dir.Write("outside/page.txt", "secret");
  std::filesystem::create_symlink(dir.Path("outside"), dir.Path("web/swapping"));
  Router router;
  BindDirectory(router.Root(), "/web", dir.Path("web"));
  const test::ServedRouter served(router);
  const test::ApiClient client(served.url("/web"));

  int inside = 0, missing = 0, outside = 0;
  std::atomic<bool> stop = false;
  std::jthread swapper([&] {
    const std::string folder = dir.Path("web/swapped"), link = dir.Path("web/swapping");
    while (!stop) renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto answer = client.Get("/swapped/page.txt");
    ++(answer.body == "inside" ? inside : answer.status == kStatusNotFound ? missing : outside);
  }
  stop = true;
  const std::string seen =
      fmt::format("{} served inside, {} not found, {} else", inside, missing, outside);
  EXPECT_EQ(outside, 0) << seen;
  EXPECT_GT(inside, 0) << seen;
  EXPECT_GT(missing, 0) << seen;
}

}  // namespace
}  // namespace loom::http
