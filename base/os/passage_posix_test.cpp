/*
 * Builds small trees in a temporary folder, changes the mode of one folder, and asks FirstBarrier
 * about users made up from this process's own ids. The parameterized test covers which permission
 * bits count, and the last test covers a way that leads through a link.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os/passage.h"
#include "base/os/path_guard.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

// A tree a/b/c whose folder b has `mode`, and the user who is to pass it, by whether that user is
// the folder's owner, in its group, or neither. The engine's own user owns everything.
struct Case {
  const char* name;
  int mode;
  enum { kOwner, kGroup, kOther } who;
  bool passes;
};

class FirstBarrierTest : public ::testing::TestWithParam<Case> {};

TEST_P(FirstBarrierTest, LooksAtTheBitsThatTheSystemLooksAtForTheUser) {
  const Case& param = GetParam();
  const test::TempDir dir;
  // The temporary folder lies above a/b, so if it were closed to the user it would be reported
  // first.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string file = dir.Write("a/b/c/file", "x");
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    ASSERT_EQ(chmod(dir.Path(folder).c_str(), 0755), 0);
  }
  // This mode is set last, because the chmod of a/b/c above has to pass through a/b, which 0611
  // would deny to an unprivileged owner.
  ASSERT_EQ(chmod(dir.Path("a/b").c_str(), param.mode), 0);
  const int me = static_cast<int>(geteuid());
  const int my_group = static_cast<int>(getegid());
  // Adding 1 is enough to make an id that does not match, since FirstBarrier only compares the
  // numbers.
  const Owner user = param.who == Case::kOwner   ? Owner{.uid = me, .gid = my_group + 1}
                     : param.who == Case::kGroup ? Owner{.uid = me + 1, .gid = my_group}
                                                 : Owner{.uid = me + 1, .gid = my_group + 1};

  // An existing file, a path whose end is missing, and the closed folder itself must all give the
  // same answer.
  for (const std::string& path :
       std::vector<std::string>{file, dir.Path("a/b/c/not-yet/deeper"), dir.Path("a/b")}) {
    const std::optional<Barrier> barrier = MUST(FirstBarrier(path, user));
    if (param.passes) {
      EXPECT_EQ(barrier, std::nullopt) << path;
      continue;
    }
    ASSERT_TRUE(barrier) << path;
    EXPECT_EQ(barrier->folder, MUST(ResolveReal(dir.Path("a/b"))));
    EXPECT_EQ(barrier->uid, me);
    EXPECT_EQ(barrier->gid, my_group);
    EXPECT_EQ(barrier->mode, param.mode);
  }
}

// The first class that matches decides alone: 0701 has 0 for the group, so the 1 for others does
// not count, and 0611 gives its owner 6, which is read and write without search.
INSTANTIATE_TEST_SUITE_P(
    Modes, FirstBarrierTest,
    ::testing::Values(Case{"OthersSearchOnly", 0711, Case::kOther, true},
                      Case{"PrivateToOthers", 0700, Case::kOther, false},
                      Case{"ReadableButNotSearchable", 0744, Case::kOther, false},
                      Case{"GroupMaySearch", 0710, Case::kGroup, true},
                      Case{"OthersBitDoesNotHelpTheGroup", 0701, Case::kGroup, false},
                      Case{"OwnerWithoutSearch", 0611, Case::kOwner, false},
                      Case{"OwnerMaySearch", 0700, Case::kOwner, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstBarrier, FollowsLinksOnTheWayAsTheLauncherDoes) {
  const test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  dir.Write("closed/open/file", "x");
  ASSERT_EQ(chmod(dir.Path("closed").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.Path("closed/open").c_str(), dir.Path("link").c_str()), 0);
  const Owner other{.uid = static_cast<int>(geteuid()) + 1, .gid = static_cast<int>(getegid()) + 1};

  // The path asked about never mentions "closed"; it comes into the walk only because the link
  // resolves to closed/open.
  const std::optional<Barrier> barrier = MUST(FirstBarrier(dir.Path("link/file"), other));
  ASSERT_TRUE(barrier);
  EXPECT_EQ(barrier->folder, MUST(ResolveReal(dir.Path("closed"))));
}

}  // namespace
}  // namespace loom::os
