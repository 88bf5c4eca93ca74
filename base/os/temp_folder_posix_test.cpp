#include <sys/stat.h>

#include <filesystem>

#include "base/os/path.h"
#include "base/os/temp_folder.h"
#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

namespace fs = std::filesystem;

// Made for its user alone whatever the mask, at a name of its own each time, in the temporary
// directory that the environment names; gone with what it holds once it ends.
TEST(TempFolder, IsItsUsersAloneAndGoneWithWhatItHoldsWhenItEnds) {
  const test::TempDir dir;
  const test::ScopedEnv temporary{"TMPDIR", dir.path()};
  ::umask(0);
  std::string kept;
  {
    const TempFolder first = MUST(TempFolder::Make("engine-"));
    const TempFolder second = MUST(TempFolder::Make("engine-"));
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(DirName(first.path()), dir.path());
    EXPECT_TRUE(BaseName(first.path()).starts_with("engine-"));
    EXPECT_EQ(fs::status(first.path()).permissions(), fs::perms::owner_all);
    fs::create_directory(first.path() + "/inside");
    dir.Write(BaseName(first.path()) + "/inside/shot.png", "png");
    kept = first.path();
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace loom::os
