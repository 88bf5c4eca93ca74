#include <string>

#include <gmock/gmock.h>

#include "corvane/agentsmd/generator.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::agentsmd {
namespace {

// A program that may write the directory keeps exchanging AGENTS.md with a link to a file
// outside: the file outside is never written.
TEST(GeneratorTest, NeverWritesThroughALinkSwappedInForTheFile) {
  const test::TempDir dir;
  dir.Write("project/AGENTS.md", "old");
  const test::Outside outside(dir.Path("outside"), {"AGENTS.md"});
  EXPECT_EQ(test::Faults(test::CallWhileSwapped(
                dir.Path("project"), outside, "AGENTS.md",
                [&]() -> Result<std::string> {
                  TRY(Generator(config::ProjectConfig()).Generate(dir.Path("project"), {}));
                  return "";
                })),
            "");
}

}  // namespace
}  // namespace loom::corvane::agentsmd
