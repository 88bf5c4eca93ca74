/*
 * Checks the path guard against a real tree with links that lead out, stay inside, dangle or loop.
 * The first two tests need only text; the others share the ConfinedRoot fixture, which builds the
 * tree anew for each test and compares results with the real path of its root.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/os/path_guard.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

using test::ErrorText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(PathGuard, RejectsSpecialForms) {
  EXPECT_THAT(ErrorText(RejectSpecialForms(R"(\\?\C:\x)")), StartsWith("windows extended/device"));
  EXPECT_THAT(ErrorText(RejectSpecialForms("//./pipe/x")), StartsWith("windows extended/device"));
  EXPECT_EQ(ErrorText(RejectSpecialForms(R"(\\host\x)")), R"(UNC path not allowed: \\host\x)");
  EXPECT_OK(RejectSpecialForms("C:/work/x"));
}

TEST(PathGuard, ComparesWholeElementsExactly) {
  EXPECT_TRUE(WithinRoot("/data/a/", "/data/a"));
  EXPECT_TRUE(WithinRoot("/", "/etc"));
  // An empty root becomes the prefix "/", and the empty path gets the same "/" added.
  EXPECT_TRUE(WithinRoot("", ""));
  EXPECT_FALSE(WithinRoot("/data/a", "/data/ab"));
  EXPECT_FALSE(WithinRoot("/data/a", "/data/A/x"));
  // A backslash is an ordinary character in a name here, so this is a sibling of "a" and not
  // something inside it.
  EXPECT_FALSE(WithinRoot("/data/a", R"(/data/a\x)"));
}

// Holds "root" next to "ROOT", which differs only in letter case, so that a comparison that
// ignored case would take the outside for the inside.
class ConfinedRoot : public ::testing::Test {
 protected:
  ConfinedRoot() {
    dir_.Write("root/sub/kept.txt", "");
    dir_.Write("ROOT/secret.txt", "");
    Link("out", "../ROOT");
    Link("dangling", "../ROOT/missing.txt");
    Link("chained", "dangling");
    Link("roundabout", "missing/../out/new.txt");
    // "out" leads to ROOT, whose parent is the temporary folder, so this ends outside. Cleaning
    // the text first would give root/elsewhere, which looks as if it were inside.
    Link("up", "out/../elsewhere");
    Link("in", "sub");
    Link("promised", "sub/later.txt");
    Link("loop", "loop");
  }

  void Link(const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, dir_.Path("root/" + name));
  }

  test::TempDir dir_;
  // Initialized before the constructor's body creates "root"; ResolveReal keeps the element that
  // is still missing. It uses `dir_`, which therefore has to be declared first.
  const std::string root_ = MUST(ResolveReal(dir_.Path("root")));
};

TEST_F(ConfinedRoot, RefusesEveryWayOut) {
  for (const std::string name :
       {"..", "../ROOT/secret.txt", "sub/../../x", "/etc/passwd", "out", "out/new/deep.txt",
        "dangling", "dangling/x", "chained", "roundabout", "up"}) {
    EXPECT_THAT(ErrorText(ResolveWithin(root_, name)), HasSubstr("is outside")) << name;
  }
  EXPECT_THAT(ErrorText(ResolveWithin(root_, "/" + root_)), StartsWith("UNC path"));
  EXPECT_THAT(ErrorText(ResolveWithin(root_, "loop/x")), StartsWith("cannot resolve real path: "));
  // The length of 5 keeps the NUL and the "x" in the string; without it the name would end at
  // "out".
  EXPECT_FALSE(ResolveWithin(root_, std::string("out\0x", 5)));
}

TEST_F(ConfinedRoot, GivesTheRealPathOfWhatStaysInside) {
  EXPECT_EQ(MUST(ResolveWithin(root_, "")), root_);
  EXPECT_EQ(MUST(ResolveWithin(root_, "new/deep.txt")), root_ + "/new/deep.txt");
  EXPECT_EQ(MUST(ResolveWithin(root_, root_ + "/in/new.txt")), root_ + "/sub/new.txt");
  EXPECT_EQ(MUST(ResolveWithin(root_, "promised")), root_ + "/sub/later.txt");
}

// Only a path that passes no link, as far as it exists, is its own real path as given; every other
// is left to the whole walk, which still finds what the links lead to.
TEST_F(ConfinedRoot, TakesAPathAsItsOwnRealPathOnlyWhereNoLinkLiesOnTheWay) {
  for (const std::string name : {"", "/sub", "/sub/kept.txt", "/sub/missing", "/missing/deeper"}) {
    EXPECT_EQ(RealAsGiven(root_ + name), root_ + name) << name;
    EXPECT_EQ(MUST(ResolveReal(root_ + name)), root_ + name) << name;
  }
  // Besides links, these cover a file used as a folder, which fails with something other than
  // ENOENT, and paths that CleanPath would change.
  for (const std::string name :
       {"/in", "/in/kept.txt", "/in/missing", "/out/secret.txt", "/dangling", "/chained", "/loop",
        "/loop/x", "/sub/kept.txt/x", "/sub/../sub", "/sub/./kept.txt", "//sub", "/sub/"}) {
    EXPECT_EQ(RealAsGiven(root_ + name), std::nullopt) << name;
  }
  EXPECT_EQ(RealAsGiven("sub"), std::nullopt);
  EXPECT_EQ(RealAsGiven(root_ + "/sub" + std::string(1, '\0') + "x"), std::nullopt);
  EXPECT_EQ(MUST(ResolveReal(root_ + "/in/kept.txt")), root_ + "/sub/kept.txt");
  EXPECT_EQ(MUST(ResolveReal(root_ + "/dangling")),
            MUST(ResolveReal(dir_.Path("ROOT"))) + "/missing.txt");
}

// What a descriptor holds is found where it is now, whatever the path it was opened by.
TEST_F(ConfinedRoot, FindsWhereWhatIsHeldOpenLiesNow) {
  // Without O_NOFOLLOW the link is followed, so the descriptor holds "sub" itself.
  const int held = open((root_ + "/in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string opened = fmt::format("/proc/self/fd/{}", held);
  EXPECT_EQ(RealOfOpened(opened), root_ + "/sub");
  EXPECT_EQ(MUST(ResolveReal(opened)), root_ + "/sub");
  // The descriptor stays on the same folder through the rename, and the system then names its new
  // place.
  std::filesystem::rename(root_ + "/sub", root_ + "/moved");
  EXPECT_EQ(MUST(ResolveReal(opened)), root_ + "/moved");
  close(held);
  // Once closed, the number no longer names anything to read.
  EXPECT_EQ(RealOfOpened(opened), std::nullopt);
  for (const std::string& path :
       {root_, std::string("/proc/self/fd/"), std::string("/proc/self/fd/x"),
        std::string("/proc/self/fd/1/x")}) {
    EXPECT_EQ(RealOfOpened(path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace loom::os
