#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace {

// While set, hard links are refused as a file system without them refuses them, once every writer
// of a race has tried one, so that all of them go on to name their drafts another way at once.
std::atomic<std::barrier<>*> links_refused_after = nullptr;
std::atomic<int> links_refused = 0;

}  // namespace

// Stands in for the C library's, which the standard library's hard links call.
extern "C" int link(const char* from, const char* to) noexcept {
  if (std::barrier<>* all_tried = links_refused_after.load()) {
    all_tried->arrive_and_wait();
    ++links_refused;
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace loom::os {
namespace {

// Where links are refused, of writers that race for one name one still wins, the others fail as
// the name is taken, and no draft is left.
TEST(File, WithoutHardLinksOneOfRacingExclusiveWritersWins) {
  const test::TempDir dir;
  constexpr int kWriters = 8;
  std::barrier<> all_tried(kWriters);
  links_refused = 0;
  links_refused_after = &all_tried;
  const std::string path = dir.Path("key");
  std::vector<Result<void>> written(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        written[i] = WriteFileExclusive(path, std::string(1 << 16, static_cast<char>('a' + i)));
      });
    }
  }
  links_refused_after = nullptr;
  ASSERT_EQ(links_refused, kWriters) << "the writers made their links another way";
  int winner = -1;
  for (int i = 0; i < kWriters; ++i) {
    if (written[i]) {
      EXPECT_EQ(winner, -1) << "writers " << winner << " and " << i << " both won";
      winner = i;
    } else {
      EXPECT_TRUE(written[i].error().Is(ErrorKind::kAlreadyExists)) << test::ErrorText(written[i]);
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_TRUE(dir.Read("key") == std::string(1 << 16, static_cast<char>('a' + winner)))
      << "the file is not the winner's";
  EXPECT_EQ(MUST(ReadDirectory(dir.path())).size(), 1u) << "a draft was left behind";
}

}  // namespace
}  // namespace loom::os
