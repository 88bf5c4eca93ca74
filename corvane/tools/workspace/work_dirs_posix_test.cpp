#include <string>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/tools/workspace/run_scope.h"
#include "corvane/tools/workspace/sandbox.h"
#include "corvane/tools/workspace/software_names.h"
#include "corvane/tools/workspace/work_dirs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

// Project 7 holds the shared directory, and project 8 has its own in it, where project 7's
// programs may leave links.
class SwappedLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MUST(dirs_.EnsureTaskCodeDir("7"));
    MUST(dirs_.EnsureTaskCodeDir("8"));
    dir_.Write("base/project/8/.software-names.json", R"({"t1": "shop"})");
    dir_.Write("base/project/8/crm/src/main.go", "package main");
    dir_.Write("base/project/site/index.html", "home");
  }

  // What the calls of one round show of the project's files and names.
  std::string Shown() const {
    std::string shown = LookupSoftwareName(dirs_, "8", "t1");
    for (const std::string_view software : {"", "crm"}) {
      shown += Join(dirs_.ListTaskFiles("8", software).value_or(std::vector<std::string>()), ",");
    }
    shown += ResolveSoftwareName(dirs_, {.project_id = "8", .task_id = "t2", .preferred = "api"});
    shown += dirs_.TaskCodeDir("9").value_or("");
    shown += Join(dirs_.SiblingProjectDirsIn("7"), ",");
    shown += dirs_.EnsureTaskCodeDir("8").value_or("");
    // A deploy source of project 7's, checked for other projects' directories.
    shown += sandbox_.HoldsSiblingProject(run_of_7_, dir_.Path("base/project/site"))
                 ? "holds another project"
                 : "";
    return shown;
  }

  const test::TempDir dir_;
  const WorkDirs dirs_{dir_.Path("base")};
  const Sandbox sandbox_{dir_.Path("base")};
  const Context run_of_7_ = Context::Background().With(llm::RunScope{"7"});
};

// A program of project 7 keeps exchanging, in the shared directory, a file that the engine reads
// or writes, project 8's whole directory, a folder on the way to what is listed, or a deploy
// source, with a link to the same name outside.
TEST_F(SwappedLinksTest, NothingOutsideIsReadWrittenOrNamed) {
  const test::Outside outside(dir_.Path("outside"),
                              {".project-owner", "8/.software-names.json", "8/crm/src/main.go",
                               "site/index.html", "site/9/index.html"});
  // A name that the mapping would give, were it read.
  dir_.Write("outside/8/.software-names.json",
             fmt::format(R"({{"t1": "{}"}})", test::kOutsideName));
  for (const std::string_view swapped :
       {".project-owner", "8/.software-names.json", "8", "8/crm", "8/crm/src", "site"}) {
    SCOPED_TRACE(swapped);
    EXPECT_EQ(
        test::Faults(test::CallWhileSwapped(dir_.Path("base/project"), outside, swapped,
                                            [&]() -> Result<std::string> { return Shown(); })),
        "");
  }
}

}  // namespace
}  // namespace loom::corvane::tools
