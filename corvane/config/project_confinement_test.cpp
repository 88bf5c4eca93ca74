#include "corvane/config/project_confinement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "base/confine/confinement.h"
#include "base/os/environment.h"
#include "base/os/folder.h"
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
    const std::vector<std::string>& hidden = confine::ConfinementOf(command)->hidden;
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
    EXPECT_THAT(confine::ConfinementOf(command)->hidden, ::testing::Contains(dir.Path(".git")));
  }
}

// The engine's program, which may lie in its own folder, is hidden too.
TEST(ProjectConfinement, HidesTheEnginesProgram) {
  const test::TempDir dir;
  fs::current_path(dir.path());
  os::Command command{.program = "true"};
  MUST(ProjectConfinement(Config()).Apply(command, "", dir.Path("home")));
  ASSERT_TRUE(command.confinement);
  EXPECT_THAT(confine::ConfinementOf(command)->hidden,
              ::testing::Contains(MUST(os::ExecutablePath())));
}

int ModeOf(const std::string& path) {
  return static_cast<int>(fs::status(path).permissions()) & 07777;
}

// The folders on the way to what a project's programs are given: the engine's own, where they
// block, are opened for search alone; those of others, those below what the engine makes, which are
// the projects', and any on a way that a link bends, are left as they are, and the engine says
// which one blocks and how to open it.
TEST(ProjectConfinement, OpensOnlyItsOwnFoldersOnTheWayForSearchAlone) {
  ASSERT_TRUE(confine::CanChangeUsers())
      << "projects' host users need root; run the tests as root, as CI does";
  const test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const struct {
    const char* name;
    std::string working;   // the engine's working directory, with its data
    std::string own;       // the folder that the engine makes for what it gives
    std::string given;     // what it gives
    const char* blocking;  // the folder that stays closed, or none
  } cases[] = {
      {"TheEnginesDataAndWorkFolders", "open/engine", "open/engine/work", "open/engine/work",
       nullptr},
      {"AFolderThatTheEngineMakesElsewhere", "open/elsewhere", "open/made", "open/made", nullptr},
      {"AProjectsFolderBelowTheEngines", "open/below", "open/below/work", "open/below/work/project",
       "open/below/work/project"},
      {"TheOperatorsFolderAboveTheEngines", "closed/engine", "closed/engine/work",
       "closed/engine/work", "closed"},
      {"AFolderBesideTheEngines", "open/other", "open/not-own/work", "open/not-own/work",
       "open/not-own"},
      {"AFolderOfAnotherUserInTheEngines", "open/users", "open/users/work/theirs",
       "open/users/work/theirs", "open/users/work/theirs"},
      {"AFolderOfTheEnginesThatALinkLeadsTo", "open/linked", "open/linked/link/work",
       "open/linked/link/work", "open/linked/kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    if (name == "AFolderOfTheEnginesThatALinkLeadsTo") {
      fs::create_directories(dir.Path("open/linked/kept/work"));
      fs::create_directory_symlink(dir.Path("open/linked/kept"), dir.Path("open/linked/link"));
    }
    fs::create_directories(dir.Path(c.given));
    fs::create_directories(dir.Path(c.working));
    for (const char* folder : {"open", "closed"}) {
      if (fs::exists(dir.Path(folder))) fs::permissions(dir.Path(folder), fs::perms(0755));
    }
    for (std::string folder = c.given; folder != "." && !folder.empty();
         folder = fs::path(folder).parent_path().string()) {
      if (folder != "open") fs::permissions(dir.Path(folder), fs::perms(0700));
    }
    // Where a link bends the way, even the engine's own folder is not opened: this one is open.
    fs::permissions(dir.Path(c.working),
                    fs::perms(name == "AFolderOfTheEnginesThatALinkLeadsTo" ? 0711 : 0700));
    if (name == "AFolderOfAnotherUserInTheEngines") {
      ASSERT_EQ(lchown(dir.Path("open/users/work/theirs").c_str(), 4242, 4242), 0);
    }
    fs::current_path(dir.Path(c.working));
    Config config;
    const ProjectConfinement confinement(config);
    const Result<void> opened = confinement.OpenWayTo(dir.Path(c.given), "3", dir.Path(c.own));

    if (c.blocking == nullptr) {
      ASSERT_OK(opened);
      for (std::string folder = c.given; folder != "open";
           folder = fs::path(folder).parent_path().string()) {
        EXPECT_EQ(ModeOf(dir.Path(folder)), 0711) << folder;
      }
      continue;
    }
    ASSERT_FALSE(opened);
    const std::string blocking = dir.Path(c.blocking);
    EXPECT_THAT(opened.error().text(),
                ::testing::AllOf(::testing::HasSubstr(fmt::format("the folder \"{}\"", blocking)),
                                 ::testing::HasSubstr("mode 0700"),
                                 ::testing::HasSubstr(fmt::format("chmod o+x \"{}\"", blocking))));
    EXPECT_EQ(ModeOf(blocking), 0700);
  }
}

// Rounds of several projects make their folders at once, each opening the way through the same
// folders of the engine's: none fails because another opened one first.
TEST(ProjectConfinement, OpensTheWayForSeveralAtOnce) {
  ASSERT_TRUE(confine::CanChangeUsers())
      << "projects' host users need root; run the tests as root, as CI does";
  const test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  fs::current_path(dir.path());
  const Config config;
  const ProjectConfinement confinement(config);
  for (int tree = 0; tree < 20; ++tree) {
    const std::string base = dir.Path(fmt::format("engine{}/work", tree));
    fs::create_directories(base);
    fs::permissions(os::DirName(base), fs::perms(0700));
    fs::permissions(base, fs::perms(0700));
    std::vector<Result<void>> opened(8);
    {
      std::vector<std::jthread> rounds;
      for (size_t project = 0; project < opened.size(); ++project) {
        rounds.emplace_back([&, project] {
          opened[project] = confinement.OpenWayTo(base, std::to_string(project + 1), base);
        });
      }
    }
    for (const Result<void>& each : opened) EXPECT_OK(each);
    EXPECT_EQ(ModeOf(base), 0711);
    EXPECT_EQ(ModeOf(os::DirName(base)), 0711);
  }
}

// git takes a repository whose top is not its user's for another's ("dubious ownership"): the
// child's git is told that the folders given to it that are its project's are safe, the shared
// folder too once it is the engine's with the project's own group, and no others; what the
// command's own environment gives git is kept.
TEST(ProjectConfinement, TellsGitThatTheProjectsOwnFoldersAreSafe) {
  ASSERT_TRUE(confine::CanChangeUsers())
      << "projects' host users need root; run the tests as root, as CI does";
  const test::TempDir dir;
  Config config;
  const ProjectConfinement confinement(config);
  const os::Owner user = MUST(HostUserOf(config.agent.project_uid_base, "7"));
  const os::Owner other = MUST(HostUserOf(config.agent.project_uid_base, "8"));
  const struct {
    const char* name;
    int uid;
    int gid;
    bool safe;
  } folders[] = {
      {"shared", 0, user.gid, true},
      {"own", user.uid, user.gid, true},
      {"engines", 0, 0, false},
      {"others", other.uid, other.gid, false},
      {"others-group", 0, other.gid, false},
  };
  std::vector<confine::Mount> writable;
  for (const auto& folder : folders) {
    fs::create_directory(dir.Path(folder.name));
    ASSERT_EQ(::chown(dir.Path(folder.name).c_str(), folder.uid, folder.gid), 0);
    if (std::string_view(folder.name) != "shared")
      writable.push_back({.source = dir.Path(folder.name)});
  }
  fs::permissions(dir.Path("shared"), fs::perms(01771));
  os::Command command{
      .program = "git",
      .env = {"GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=a.b", "GIT_CONFIG_VALUE_0=c"}};
  MUST(confinement.ApplyHeld(
      command, "7", dir.Path("shared"),
      std::make_shared<const os::Folder>(MUST(os::Folder::Hold(dir.Path("shared")))), writable));
  EXPECT_THAT(command.env,
              ::testing::UnorderedElementsAre(
                  "GIT_CONFIG_KEY_0=a.b", "GIT_CONFIG_VALUE_0=c", "GIT_CONFIG_KEY_1=safe.directory",
                  "GIT_CONFIG_VALUE_1=" + dir.Path("shared"), "GIT_CONFIG_KEY_2=safe.directory",
                  "GIT_CONFIG_VALUE_2=" + dir.Path("own"), "GIT_CONFIG_COUNT=3"));
  // A project without a user of its own runs as the engine, whose folders git trusts already.
  os::Command plain{.program = "git"};
  MUST(ProjectConfinement::WithNetwork(dir.Path("net"))
           .ApplyHeld(plain, "7", dir.Path("shared"), nullptr));
  EXPECT_THAT(plain.env, ::testing::IsEmpty());
}

TEST(HostUserOf, IsTheBasePlusTheProjectsNumberAndNothingElse) {
  const struct {
    int64_t base;
    std::string_view project;
    int uid;  // 0 where there is none
  } cases[] = {
      {2'000'000'000, "7", 2'000'000'007},
      {2'000'000'000, "", 2'000'000'000},
      {2'000'000'000, "9999999", 2'009'999'999},
      {2'000'000'000, "10000000", 0},
      {kLastProjectUid - 9'999'999, "9999999", static_cast<int>(kLastProjectUid)},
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
