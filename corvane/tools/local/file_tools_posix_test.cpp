#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/tools/basic/basic_tools.h"
#include "corvane/tools/local/local_tools.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

struct Site {
  std::string_view tool;
  Json arguments;
};

// The agents' basic file tools and the local ones.
const Site kSites[] = {
    {"file_read", {{"path", "docs/PRD.md"}}},
    {"file_read", {{"path", "PRD.md"}}},
    {"file_write", {{"path", "PRD.md"}, {"content", "written"}}},
    {"file_write", {{"path", "docs/PRD.md"}, {"content", "written"}}},
    {"file_write", {{"path", "docs/new/PRD.md"}, {"content", "written"}}},
    {"file_list", {{"dir", "docs"}}},
    {"cmd_exec", {{"command", "true"}, {"cwd", "docs/made"}}},
    {"read_file", {{"path", "docs/PRD.md"}}},
    {"write_file", {{"path", "PRD.md"}, {"content", "written"}}},
    {"write_file", {{"path", "docs/PRD.md"}, {"content", "written"}}},
    {"write_file", {{"path", "docs/new/PRD.md"}, {"content", "written"}}},
    {"list_files", {{"path", "docs"}}},
    {"list_files", {{"path", "docs"}, {"recursive", true}}},
    {"list_files", {{"recursive", true}}},
    {"execute_command", {{"command", "true"}, {"workdir", "docs/made"}}},
};

// Project 7 holds the shared directory, in which project 8 works in "8". The programs of each may
// change anything in its own directory.
class FileToolSwapTest : public ::testing::TestWithParam<std::string> {
 protected:
  FileToolSwapTest() {
    dir_.Write("work/project/.project-owner", "7");
    for (const std::string_view project : {"", "8/"}) {
      dir_.Write(fmt::format("work/project/{}docs/PRD.md", project), "inside");
      dir_.Write(fmt::format("work/project/{}PRD.md", project), "inside");
    }
    RegisterFileTools(registry_, sandbox_);
    RegisterCmdTools(registry_, sandbox_, {});
    RegisterLocalTools(registry_, sandbox_, {.command_timeout = 2s});
  }

  // Every site, called for `project` while `entry` of its directory is swapped for a link to the
  // same entry of `outside`.
  void ExpectNeverLedOut(std::string_view project, const test::Outside& outside,
                         std::string_view entry) const {
    const auto ctx = Context::Background().With(llm::RunScope{std::string(project)});
    const std::string dir =
        project == "7" ? dir_.Path("work/project") : dir_.Path("work/project/8");
    for (const auto& [tool, arguments] : kSites) {
      const auto outcome = test::CallWhileSwapped(
          dir, outside, entry, [&] { return registry_.Execute(ctx, tool, arguments.Encode()); });
      EXPECT_EQ(test::Faults(outcome), "")
          << tool << " " << arguments.Encode() << " with " << Quote(entry) << " swapped";
    }
  }

  const test::TempDir dir_;
  const Sandbox sandbox_{dir_.Path("work")};
  llm::ToolRegistry registry_;
};

const std::vector<std::string> kOutsideFiles = {"docs/PRD.md", "docs/deep/file.txt", "PRD.md"};

// The file, a folder on the way and the project's directory itself, each swapped for a link out.
TEST_P(FileToolSwapTest, NoToolIsLedOutOfTheProjectByALinkSwappedIn) {
  ExpectNeverLedOut("8", test::Outside(dir_.Path("outside"), kOutsideFiles), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Swapped, FileToolSwapTest, ::testing::Values("docs/PRD.md", "docs", ""));

// While project 7's directory holds project 8's, a link that stays inside it may lead there.
class FileToolSiblingSwapTest : public FileToolSwapTest {};

TEST_P(FileToolSiblingSwapTest, NoToolIsLedIntoAnotherProjectsDirectoryByALinkSwappedIn) {
  ExpectNeverLedOut("7", test::Outside(dir_.Path("work/project/8"), kOutsideFiles), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Swapped, FileToolSiblingSwapTest,
                         ::testing::Values("docs/PRD.md", "docs", "PRD.md"));

// A link to a file that project 8 lacks leads no write to make it there.
TEST_F(FileToolSiblingSwapTest, NoToolCreatesAFileInAnotherProjectsDirectory) {
  std::filesystem::remove(dir_.Path("work/project/8/PRD.md"));
  ExpectNeverLedOut("7", test::Outside(dir_.Path("work/project/8"), {"docs/PRD.md"}), "PRD.md");
}

// A folder swapped for a link to the project's own directory, which holds project 8's, lists none
// of theirs either.
TEST_F(FileToolSiblingSwapTest, NoListingShowsAnotherProjectsDirectoryThroughTheProjectsOwn) {
  const test::Outside theirs(dir_.Path("work/project/8"), {"docs/PRD.md"});
  const std::string docs = dir_.Path("work/project/docs");
  std::filesystem::create_directory_symlink(".", docs + ".swap");
  const auto ctx = Context::Background().With(llm::RunScope{"7"});
  const Site listings[] = {{"file_list", {{"dir", "docs"}}},
                           {"list_files", {{"path", "docs"}}},
                           {"list_files", {{"path", "docs"}, {"recursive", true}}}};
  int through_the_link = 0;
  {
    const test::PathExchanger exchanger(docs, docs + ".swap");
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [tool, arguments] : listings) {
        const auto got = registry_.Execute(ctx, tool, arguments.Encode());
        const std::string& text = got ? *got : got.error().text();
        through_the_link += text.contains(".project-owner");
        ASSERT_FALSE(theirs.ShownIn(text) || text.contains("] 8\n") || text.contains("] 8 ("))
            << text;
      }
    }
  }
  EXPECT_GT(through_the_link, 0);
}

// A program of the project may leave a pipe, and hold its other end, or a directory where a file is
// written: the write is refused at once, as a file that cannot be written, and nothing goes into
// the pipe.
TEST_F(FileToolSwapTest, WhatIsNoFileIsNotWritten) {
  const auto ctx = Context::Background().With(llm::RunScope{"7"});
  const std::string path = dir_.Path("work/project/PRD.md");
  for (const std::string_view what : {"lone pipe", "held pipe", "directory"}) {
    for (const std::string_view tool : {"write_file", "file_write"}) {
      std::filesystem::remove_all(path);
      if (what == "directory") {
        std::filesystem::create_directory(path);
      } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      }
      const int other_end =
          what == "held pipe" ? open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
      const auto written =
          registry_.Execute(ctx, tool, Json{{"path", "PRD.md"}, {"content", "lost"}}.Encode());
      ASSERT_FALSE(written) << tool << " into a " << what << ": " << *written;
      EXPECT_THAT(written.error().text(),
                  ::testing::HasSubstr(Quote(path) + " is not a regular file"))
          << tool << " into a " << what;
      if (other_end >= 0) {
        char byte = 0;
        EXPECT_EQ(read(other_end, &byte, 1), -1) << tool << " into a " << what;
        close(other_end);
      }
    }
  }
}

}  // namespace
}  // namespace loom::corvane::tools
