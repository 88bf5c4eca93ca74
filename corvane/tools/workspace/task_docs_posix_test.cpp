#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/tools/workspace/task_docs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

Result<std::string> Saved(Result<void> saved) {
  if (!saved) return saved.error();
  return std::string("saved");
}

// Project 7 holds the shared directory, in which project 8 works in "8"; each keeps the documents
// of its task "crm" in "crm". The programs of each may change anything in its own directory.
class TaskDocSwapTest : public ::testing::TestWithParam<std::string> {
 protected:
  TaskDocSwapTest() {
    dir_.Write("project/.project-owner", "7");
    for (const std::string_view project : {"", "8/"}) {
      dir_.Write(fmt::format("project/{}crm/PRD.md", project), "inside");
      dir_.Write(fmt::format("project/{}PRD.md", project), "inside");
    }
  }

  // Every site, called for `project` while `entry` of its directory is swapped for a link to the
  // same entry of `outside`.
  void ExpectNeverLedOut(const std::string& project, const test::Outside& outside,
                         std::string_view entry) const {
    const auto listed = [&](std::string_view software) -> Result<std::string> {
      return Join(TRY(dirs_.ListTaskFiles(project, software)), " ");
    };
    const std::pair<std::string_view, std::function<Result<std::string>()>> sites[] = {
        {"get", [&] { return GetTaskDoc(dirs_, {project, "crm", "PRD.md"}); }},
        {"get of the project", [&] { return GetTaskDoc(dirs_, {project, "", "PRD.md"}); }},
        {"save", [&] { return Saved(SaveTaskDoc(dirs_, {project, "crm", "PRD.md"}, "saved")); }},
        {"save of the project",
         [&] { return Saved(SaveTaskDoc(dirs_, {project, "", "PRD.md"}, "saved")); }},
        {"save of a module",
         [&] { return Saved(SaveTaskDoc(dirs_, {project, "crm", "TAD/1-a.md"}, "saved")); }},
        {"list", [&] { return listed("crm"); }},
        {"list of the project", [&] { return listed(""); }},
    };
    const std::string dir = project == "7" ? dir_.Path("project") : dir_.Path("project/8");
    for (const auto& [site, call] : sites) {
      const auto outcome = test::CallWhileSwapped(dir, outside, entry, call);
      EXPECT_EQ(test::Faults(outcome), "") << site << " with " << Quote(entry) << " swapped";
    }
  }

  const test::TempDir dir_;
  const WorkDirs dirs_{dir_.path()};
};

const std::vector<std::string> kOutsideFiles = {"crm/PRD.md", "crm/TAD/1-a.md", "PRD.md"};

// The document, its software folder and the project's directory itself, each swapped for a link
// out.
TEST_P(TaskDocSwapTest, NoDocumentIsReadWrittenOrListedOutsideTheProject) {
  ExpectNeverLedOut("8", test::Outside(dir_.Path("outside"), kOutsideFiles), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Swapped, TaskDocSwapTest, ::testing::Values("crm/PRD.md", "crm", ""));

// While project 7's directory holds project 8's, a link that stays inside it may lead there.
class TaskDocSiblingSwapTest : public TaskDocSwapTest {};

TEST_P(TaskDocSiblingSwapTest, NoDocumentIsReadWrittenOrListedInAnotherProjectsDirectory) {
  ExpectNeverLedOut("7", test::Outside(dir_.Path("project/8"), kOutsideFiles), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Swapped, TaskDocSiblingSwapTest,
                         ::testing::Values("crm/PRD.md", "crm", "PRD.md"));

// A link to a document that project 8 lacks leads no save to make it there.
TEST_F(TaskDocSiblingSwapTest, NoDocumentIsCreatedInAnotherProjectsDirectory) {
  std::filesystem::remove(dir_.Path("project/8/PRD.md"));
  ExpectNeverLedOut("7", test::Outside(dir_.Path("project/8"), {"crm/PRD.md", "crm/TAD/1-a.md"}),
                    "PRD.md");
}

// A software folder swapped for a link to the project's own directory, which holds project 8's,
// lists none of theirs either.
TEST_F(TaskDocSiblingSwapTest, NoListingShowsAnotherProjectsDirectoryThroughTheProjectsOwn) {
  const test::Outside theirs(dir_.Path("project/8"), kOutsideFiles);
  const std::string crm = dir_.Path("project/crm");
  std::filesystem::create_directory_symlink(".", crm + ".swap");
  int through_the_link = 0;
  {
    const test::PathExchanger exchanger(crm, crm + ".swap");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string listed = Join(MUST(dirs_.ListTaskFiles("7", "crm")), " ");
      through_the_link += listed.contains("crm");
      ASSERT_FALSE(theirs.ShownIn(listed) || listed.contains("8/")) << listed;
    }
  }
  EXPECT_GT(through_the_link, 0);
}

// A program of the project may leave a pipe or a directory where a document belongs, and hold the
// pipe's other end. Neither is taken for a document: a read or a save fails at once, and nothing is
// written into the pipe.
TEST(TaskDocTest, WhatIsNoFileIsNeitherReadNorSaved) {
  struct Case {
    std::string_view what;
    bool held;  // The pipe's other end is open.
  };
  const Case cases[] = {{"pipe", false}, {"pipe", true}, {"directory", false}};
  for (const std::string_view software : {"", "app"}) {
    for (const Case& c : cases) {
      const test::TempDir dir;
      const WorkDirs dirs{dir.path()};
      MUST(dirs.EnsureTaskCodeDir("7"));
      const std::string path = dir.Path(software.empty() ? "project/TAD.md" : "project/app/TAD.md");
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      if (c.what == "pipe") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      } else {
        std::filesystem::create_directory(path);
      }
      const int other_end = c.held ? open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
      const std::string label = fmt::format("{} {} in {}", c.held ? "held" : "lone", c.what,
                                            software.empty() ? "the project" : software);
      const DocRef doc{"7", software, "TAD.md"};
      const std::string refusal = fmt::format("{} is not a regular file", Quote(path));

      EXPECT_EQ(test::ErrorText(SaveTaskDoc(dirs, doc, "t")), "write doc: " + refusal) << label;
      EXPECT_EQ(test::ErrorText(GetTaskDoc(dirs, doc)), "read doc: " + refusal) << label;
      struct stat status{};
      ASSERT_EQ(lstat(path.c_str(), &status), 0) << label;
      EXPECT_EQ(S_ISFIFO(status.st_mode), c.what == "pipe") << label;
      if (other_end >= 0) {
        char byte = 0;
        EXPECT_EQ(read(other_end, &byte, 1), -1) << label;
        close(other_end);
      }
    }
  }
}

}  // namespace
}  // namespace loom::corvane::tools
