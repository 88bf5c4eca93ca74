/*
 * Checks the lexical path functions on POSIX paths without touching the file system: one table
 * runs each path through four of them, and a second test covers joining and relating.
 */
#include "base/os/path.h"
#include "testing/basics/assertions.h"

namespace loom::os {
namespace {

// The functions treat a trailing separator differently: for "/a//b/" DirName cuts after the last
// one and gives "/a/b", while BaseName skips it and gives "b".
TEST(Path, TakesPathsApartLexically) {
  const struct {
    std::string path, clean, dir, base, extension;
  } cases[] = {
      {"", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"//", "/", "/", "/", ""},
      {"a", "a", ".", "a", ""},
      {"/a//b/", "/a/b", "/a/b", "b", ""},
      {"//srv/x.tar.GZ", "/srv/x.tar.GZ", "/srv", "x.tar.GZ", ".GZ"},
      {"./a/../.env", ".env", ".", ".env", ".env"},
      {"/../a.d/b", "/a.d/b", "/a.d", "b", ""},
      {"a/../../b/", "../b", "../b", "b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CleanPath(c.path), c.clean);
    EXPECT_EQ(DirName(c.path), c.dir);
    EXPECT_EQ(BaseName(c.path), c.base);
    EXPECT_EQ(Extension(c.path), c.extension);
  }
}

TEST(Path, JoinsAndRelates) {
  EXPECT_EQ(JoinPath("/srv", "", "/etc/", std::string("x")), "/srv/etc/x");
  EXPECT_EQ(JoinPath("", "a"), "a");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(MUST(RelativePath("/a/b", "/a/b/")), ".");
  EXPECT_EQ(MUST(RelativePath("/a/b", "/a/c/d")), "../c/d");
  EXPECT_EQ(MUST(RelativePath(".", "c")), "c");
  // No relative path leads from an absolute base to a relative target.
  EXPECT_FALSE(RelativePath("/a", "b"));
}

}  // namespace
}  // namespace loom::os
