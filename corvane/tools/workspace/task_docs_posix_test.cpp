#include <functional>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/tools/workspace/task_docs.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

// Project 7 holds the shared directory; project 8, whose programs may change anything in its own
// directory, keeps the documents of its task "crm" in "project/8/crm".
class TaskDocSwapTest : public ::testing::TestWithParam<std::string> {
 protected:
  TaskDocSwapTest() {
    dir_.Write("project/.project-owner", "7");
    dir_.Write("project/8/crm/PRD.md", "inside");
    dir_.Write("project/8/PRD.md", "inside");
  }

  const test::TempDir dir_;
  const test::Outside outside_{dir_.Path("outside"), {"crm/PRD.md", "crm/TAD/1-a.md", "PRD.md"}};
  const WorkDirs dirs_{dir_.path()};
};

Result<std::string> Saved(Result<void> saved) {
  if (!saved) return saved.error();
  return std::string("saved");
}

// The document, its software folder and the project's directory itself, each swapped for a link
// out.
TEST_P(TaskDocSwapTest, NoDocumentIsReadWrittenOrListedOutsideTheProject) {
  const std::pair<std::string_view, std::function<Result<std::string>()>> sites[] = {
      {"get", [&] { return GetTaskDoc(dirs_, {"8", "crm", "PRD.md"}); }},
      {"get of the project", [&] { return GetTaskDoc(dirs_, {"8", "", "PRD.md"}); }},
      {"save", [&] { return Saved(SaveTaskDoc(dirs_, {"8", "crm", "PRD.md"}, "saved")); }},
      {"save of a module",
       [&] { return Saved(SaveTaskDoc(dirs_, {"8", "crm", "TAD/1-a.md"}, "saved")); }},
      {"list", [&]() -> Result<std::string> { return Join(TRY(dirs_.ListTaskFiles("8", "crm")), " "); }},
      {"list of the project",
       [&]() -> Result<std::string> { return Join(TRY(dirs_.ListTaskFiles("8")), " "); }},
  };
  for (const auto& [site, call] : sites) {
    const auto outcome =
        test::CallWhileSwapped(dir_.Path("project/8"), outside_, GetParam(), call);
    EXPECT_EQ(test::Faults(outcome), "") << site << " with " << Quote(GetParam()) << " swapped";
  }
}

INSTANTIATE_TEST_SUITE_P(Swapped, TaskDocSwapTest, ::testing::Values("crm/PRD.md", "crm", ""));

}  // namespace
}  // namespace loom::corvane::tools
