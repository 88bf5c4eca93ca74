#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/tools/basic/basic_tools.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

// Project 7 holds the shared directory; project 8, whose programs may change anything in its own
// directory, works in "project/8".
class FileToolSwapTest : public ::testing::TestWithParam<std::string> {
 protected:
  FileToolSwapTest() {
    dir_.Write("work/project/.project-owner", "7");
    dir_.Write("work/project/8/docs/PRD.md", "inside");
    RegisterFileTools(registry_, sandbox_);
    RegisterCmdTools(registry_, sandbox_, {});
  }

  Result<std::string> Call(std::string_view tool, const Json& arguments) const {
    const auto ctx = Context::Background().With(llm::RunScope{"8"});
    return registry_.Execute(ctx, tool, arguments.Encode());
  }

  const test::TempDir dir_;
  const test::Outside outside_{dir_.Path("outside"), {"docs/PRD.md"}};
  const Sandbox sandbox_{dir_.Path("work")};
  llm::ToolRegistry registry_;
};

// The file, a folder on the way and the project's directory itself, each swapped for a link out.
TEST_P(FileToolSwapTest, NoToolIsLedOutOfTheProjectByALinkSwappedIn) {
  struct Site {
    std::string_view tool;
    Json arguments;
  };
  const Site sites[] = {
      {"file_read", {{"path", "docs/PRD.md"}}},
      {"file_write", {{"path", "docs/PRD.md"}, {"content", "written"}}},
      {"file_write", {{"path", "docs/new/PRD.md"}, {"content", "written"}}},
      {"file_list", {{"dir", "docs"}}},
      {"cmd_exec", {{"command", "true"}, {"cwd", "docs/made"}}},
  };
  for (const auto& [tool, arguments] : sites) {
    const auto outcome = test::CallWhileSwapped(dir_.Path("work/project/8"), outside_, GetParam(),
                                                [&] { return Call(tool, arguments); });
    EXPECT_EQ(test::Faults(outcome), "") << tool << " " << arguments.Encode() << " with " << Quote(GetParam()) << " swapped";
  }
}

INSTANTIATE_TEST_SUITE_P(Swapped, FileToolSwapTest, ::testing::Values("docs/PRD.md", "docs", ""));

}  // namespace
}  // namespace loom::corvane::tools
