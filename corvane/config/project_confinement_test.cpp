#include "corvane/config/project_confinement.h"

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>

#include "base/os/environment.h"
#include "base/os/path.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::config {
namespace {

namespace fs = std::filesystem;

// The folders where the engine keeps uploads are made before any child runs and hidden from it,
// also where the setting is empty and the engine keeps them in its default folders.
TEST(ProjectConfinement, MakesAndHidesTheUploadFoldersThatTheEngineUses) {
  const test::TempDir dir;
  fs::current_path(dir.path());
  const struct {
    std::string setting;
    std::vector<std::string> hidden;
    std::vector<std::string> not_hidden;
  } cases[] = {
      {"", {"data/uploads", "data/chat-uploads"}, {}},
      {"kept/files", {"kept/files"}, {"data/chat-uploads"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Config config;
    config.knowledge.upload_dir = c.setting;
    os::Command command{.program = "true"};
    MUST(ProjectConfinement(config).Apply(command, "", dir.Path("home")));
    ASSERT_TRUE(command.confinement);
    const std::vector<std::string>& hidden = command.confinement->hidden;
    for (const std::string& folder : c.hidden) {
      EXPECT_THAT(hidden, ::testing::Contains(dir.Path(folder)));
      EXPECT_TRUE(fs::is_directory(dir.Path(folder))) << folder;
    }
    for (const std::string& folder : c.not_hidden) {
      EXPECT_THAT(hidden, ::testing::Not(::testing::Contains(dir.Path(folder))));
    }
  }
}

// The repository in which the engine runs git, in its working directory or above it, is hidden
// from every child, as the engine's other files are.
TEST(ProjectConfinement, HidesTheRepositoryOfTheEnginesWorkingDirectory) {
  const test::TempDir dir;
  fs::create_directories(dir.Path(".git/hooks"));
  fs::create_directories(dir.Path("engine/data"));
  for (const char* working : {"", "engine"}) {
    SCOPED_TRACE(working);
    fs::current_path(dir.Path(working));
    os::Command command{.program = "true"};
    MUST(ProjectConfinement(Config()).Apply(command, "", dir.Path("home")));
    ASSERT_TRUE(command.confinement);
    EXPECT_THAT(command.confinement->hidden, ::testing::Contains(dir.Path(".git")));
  }
}

// The engine's program, which may lie in its own folder, is hidden too.
TEST(ProjectConfinement, HidesTheEnginesProgram) {
  const test::TempDir dir;
  fs::current_path(dir.path());
  os::Command command{.program = "true"};
  MUST(ProjectConfinement(Config()).Apply(command, "", dir.Path("home")));
  ASSERT_TRUE(command.confinement);
  EXPECT_THAT(command.confinement->hidden, ::testing::Contains(MUST(os::ExecutablePath())));
}

TEST(HostUserOf, IsTheBasePlusTheProjectsNumberAndNothingElse) {
  const struct {
    int64_t base;
    std::string_view project;
    int uid;  // 0 where there is none
  } cases[] = {
      {2'000'000'000, "7", 2'000'000'007},
      {2'000'000'000, "", 2'000'000'000},
      {100, "147483547", 147483647},
      {kLastProjectUid, "", static_cast<int>(kLastProjectUid)},
      {kLastProjectUid, "1", 0},
      {2'000'000'000, "200000000", 0},
      {2'000'000'000, "18446744073709551615", 0},
      {2'000'000'000, "-1", 0},
      {2'000'000'000, "7a", 0},
      {2'000'000'000, "project", 0},
  };
  for (const auto& [base, project, uid] : cases) {
    const Result<os::Owner> user = HostUserOf(base, project);
    if (uid == 0) {
      EXPECT_THAT(test::ErrorText(user), ::testing::HasSubstr("has no host user of its own"))
          << project;
      continue;
    }
    ASSERT_TRUE(user.has_value()) << project << ": " << user.error().text();
    EXPECT_EQ(user->uid, uid) << project;
    EXPECT_EQ(user->gid, uid) << project;
  }
}

}  // namespace
}  // namespace loom::corvane::config
