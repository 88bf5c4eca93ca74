#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "base/os/folder.h"
#include "base/os/run.h"
#include "corvane/config/project_confinement.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/tools/workspace/run_scope.h"
#include "corvane/tools/workspace/sandbox.h"
#include "corvane/tools/workspace/software_names.h"
#include "corvane/tools/workspace/task_docs.h"
#include "corvane/tools/workspace/work_dirs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/swap_race.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

using ::testing::HasSubstr, ::testing::Not;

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

constexpr int kUserOf7 = 2'000'000'007;
constexpr int kUserOf8 = 2'000'000'008;

int OwnerOf(const std::string& path) {
  struct stat status{};
  return lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_uid) : -1;
}

// How many entries the shared directory holds that were set aside from project 8's place.
int SetAside(const std::string& shared) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    count += entry.path().filename().string().starts_with("8.set-aside-") ? 1 : 0;
  }
  return count;
}

// Before project 8 has a directory, a program of project 7, which holds the shared one, may make
// one at project 8's place: with documents in it for project 8's agents to follow, open to it, and
// held open for reading what project 8 writes there later. Project 8 never adopts what another
// project's user left there: it is set aside, and project 8 is given a directory of its own. What
// the engine made, by any earlier version, is adopted as it was.
TEST(ProjectUsers, AProjectAdoptsOnlyADirectoryThatTheEngineMadeAtItsPlace) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root gives projects host users of their own; run the tests as root, as CI does";
  namespace fs = std::filesystem;
  const struct {
    std::string_view left;
    int uid;  // of what is left at project 8's place
    bool link;
    bool adopted;
  } cases[] = {
      {"a directory made by project 7's program", kUserOf7, false, false},
      {"a link left by project 7's program", kUserOf7, true, false},
      {"a directory made by a build task of no project", 2'000'000'000, false, false},
      {"a directory made by the engine before projects had users", 0, false, true},
      {"project 8's directory, given to it by an earlier version", kUserOf8, false, true},
      {"a directory made by the engine while it ran as another user", 1000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    const test::TempDir dir;
    fs::current_path(dir.path());
    const WorkDirs dirs(dir.Path("base"), config::ProjectConfinement(config::Config()));
    const DocRef prd{.project_id = "8", .name = "PRD.md"};
    MUST(dirs.EnsureTaskCodeDir("7"));
    const std::string place = dir.Path("base/project/8");
    dir.Write(c.link ? "base/project/elsewhere/PRD.md" : "base/project/8/PRD.md", "left there\n");
    if (c.link) fs::create_directory_symlink(dir.Path("base/project/elsewhere"), place);
    ASSERT_EQ(lchown(place.c_str(), c.uid, c.uid), 0);
    fs::permissions(place, fs::perms::all);
    const os::Folder kept = MUST(os::Folder::Hold(place));

    EXPECT_EQ(GetTaskDoc(dirs, prd).has_value(), c.adopted);
    MUST(dirs.EnsureTaskCodeDir("8"));
    MUST(SaveTaskDoc(dirs, {.project_id = "8", .name = "dev-plan.md"}, "project 8's plan\n"));

    EXPECT_EQ(GetTaskDoc(dirs, prd).value_or("none"), c.adopted ? "left there\n" : "none");
    EXPECT_EQ(MUST(dirs.HoldTaskCodeDir("8")).Read("dev-plan.md").value_or(""),
              "project 8's plan\n");
    EXPECT_EQ(kept.Stat("dev-plan.md").has_value(), c.adopted);
    EXPECT_EQ(OwnerOf(place), kUserOf8);
    EXPECT_FALSE(fs::is_symlink(place));
    EXPECT_EQ(SetAside(dir.Path("base/project")), c.adopted ? 0 : 1);
    // Nothing of it is another project's to be kept out of project 7's view.
    EXPECT_THAT(dirs.SiblingProjectDirsIn("7"), ::testing::ElementsAre(place));
    // Nor is project 8's work read by its name, by a program of project 7's that began before
    // project 8's directory was there to be hidden from it.
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    dir.Write("base/project/mine", "project 7's own\n");
    const os::RunResult read = os::Run(
        Context::Background(),
        {.program = "setpriv",
         .args = {"--reuid", std::to_string(kUserOf7), "--regid", std::to_string(kUserOf7),
                  "--clear-groups", "cat", dir.Path("base/project/mine"), place + "/dev-plan.md"},
         .combine_output = true});
    EXPECT_THAT(read.out.text, HasSubstr("project 7's own"));
    EXPECT_THAT(read.out.text, Not(HasSubstr("project 8's plan")));
  }
}

// A project's directory is its user's alone, and the shared one, which the first project claims,
// lets others only pass to the later projects' directories in it, once there are some; what an
// earlier start left wider is narrowed, with or without users of the projects' own.
TEST(ProjectUsers, AProjectsDirectoryIsItsUsersAloneAndTheSharedOneOnlyLetsOthersPass) {
  namespace fs = std::filesystem;
  const auto mode = [](const std::string& path) {
    return static_cast<int>(fs::status(path).permissions() & fs::perms::mask);
  };
  for (const bool users : {false, true}) {
    SCOPED_TRACE(users ? "with users of the projects' own" : "as the engine's own user");
    if (users && geteuid() != 0) GTEST_FAIL() << "only root gives projects users; run as root";
    const test::TempDir dir;
    fs::current_path(dir.path());
    const WorkDirs dirs(dir.Path("base"), users ? config::ProjectConfinement(config::Config())
                                                : config::ProjectConfinement::Off());
    const std::string shared = dir.Path("base/project");
    const std::string own = dir.Path("base/project/8");
    MUST(dirs.EnsureTaskCodeDir("7"));
    EXPECT_EQ(mode(shared), 0700);
    MUST(dirs.EnsureTaskCodeDir("8"));
    // With users, the engine's, which only project 7's group may write (see below).
    const int with_others = users ? 01771 : 0711;
    EXPECT_EQ(mode(shared), with_others);
    EXPECT_EQ(mode(own), 0700);

    fs::permissions(shared, fs::perms::all);
    fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                             fs::perms::group_exec | fs::perms::others_exec);
    MUST(dirs.KeepToTheirUsers());
    EXPECT_EQ(mode(shared), with_others);
    EXPECT_EQ(mode(own), 0700);
    fs::remove(own);
    fs::permissions(shared, fs::perms::all);
    MUST(dirs.KeepToTheirUsers());
    EXPECT_EQ(mode(shared), 0700);
    if (users) {
      EXPECT_EQ(OwnerOf(shared), kUserOf7);
    }
  }
}

// A base with users of the projects' own, which their programs may pass, whose shared directory
// project 7 holds.
class HeldBy7 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0U)
        << "only root gives projects host users of their own; run the tests as root, as CI does";
    std::filesystem::current_path(dir.path());
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    MUST(dirs.EnsureTaskCodeDir("7"));
  }

  test::TempDir dir;
  WorkDirs dirs{dir.Path("base"), config::ProjectConfinement(config::Config())};
};

// Makes this thread alone project 7's user and group: the system calls themselves, not the C
// library's wrappers, which change every thread of the process.
bool ThisThreadBecomes7() {
  const bool became = syscall(SYS_setgroups, 0, nullptr) == 0 &&
                      syscall(SYS_setresgid, kUserOf7, kUserOf7, kUserOf7) == 0 &&
                      syscall(SYS_setresuid, kUserOf7, kUserOf7, kUserOf7) == 0;
  if (!became) ADD_FAILURE() << "cannot become project 7's user";
  return became;
}

// What `call` makes of errno as project 7's user and group alone: 0 where it succeeded. Run in a
// child of its own, which makes only system calls before it ends.
int ErrnoAs7(const std::function<int()>& call) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kUserOf7, kUserOf7, kUserOf7) != 0 ||
        setresuid(kUserOf7, kUserOf7, kUserOf7) != 0) {
      _exit(255);
    }
    _exit(call() == 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int Renamed(const std::string& from, const std::string& to, unsigned flags = 0) {
  return static_cast<int>(
      syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

// Once another project's directory lies in the shared one, a program of the project that holds it,
// which began before that directory was there to be hidden from it, still makes, renames and
// removes what is its own there, and keeps a repository there, but can neither move the other's
// directory away, nor swap one of its own in for it, nor remove it, nor close the way to it; what
// it makes at a later project's name before that project has a directory is set aside, and that
// project's directory is its own. The engine, giving project 7 its directory again, keeps it so.
TEST_F(HeldBy7, AProjectsProgramsCannotMoveOrCloseALaterProjectsDirectory) {
  namespace fs = std::filesystem;
  const std::string shared = dir.Path("base/project");
  EXPECT_EQ(OwnerOf(shared), kUserOf7);
  MUST(os::WriteFile(dir.Path("base/project/before"), "project 7's"));
  ASSERT_EQ(::chown(dir.Path("base/project/before").c_str(), kUserOf7, kUserOf7), 0);
  const std::string early = dir.Path("base/project/9");
  ASSERT_EQ(ErrnoAs7([&] { return mkdir(early.c_str(), 0777); }), 0);
  MUST(dirs.EnsureTaskCodeDir("8"));
  MUST(dirs.EnsureTaskCodeDir("9"));
  EXPECT_EQ(OwnerOf(early), 2'000'000'009) << "what project 7 made there is set aside";
  const os::RunResult version =
      os::Run(Context::Background(), {.program = "git", .args = {"--version"}});
  const bool has_git = version.outcome && version.exit_code == 0;
  const std::string git =
      has_git ? "git init -q repo && cd repo && echo a >a && git add a && "
                "git -c user.name=p -c user.email=p@localhost commit -qm a && git mv a b && "
                "git -c user.name=p -c user.email=p@localhost commit -qm b && cd .. && "
                "rm -rf repo && "
              : "";
  const auto as_7 = [&] {
    return os::Run(
        Context::Background(),
        {.program = "setpriv",
         .args =
             {"--reuid", std::to_string(kUserOf7), "--regid", std::to_string(kUserOf7),
              "--clear-groups", "env", "HOME=" + shared, "sh", "-c",
              "echo mine >mine && mv mine moved && rm moved && mkdir own && echo x >own/x && "
              "mv own owned && rm -r owned && mv before after && mv after before && " +
                  git +
                  "mkdir -p kept && echo its own work; mv 8 eight && echo moved it; rm -rf 8 && "
                  "echo removed it; chmod 700 . && echo closed it; mv eight 8 2>/dev/null; "
                  "true"},
         .dir = shared,
         .combine_output = true});
  };
  const std::string later = dir.Path("base/project/8");
  const std::string mine = dir.Path("base/project/kept");
  const struct {
    std::string_view tried;
    std::function<int()> call;
  } calls[] = {
      {"rename", [&] { return rename(later.c_str(), (shared + "/eight").c_str()); }},
      {"renameat2", [&] { return Renamed(later, shared + "/eight", RENAME_NOREPLACE); }},
      {"an exchange with its own", [&] { return Renamed(mine, later, RENAME_EXCHANGE); }},
      {"an exchange the other way", [&] { return Renamed(later, mine, RENAME_EXCHANGE); }},
      {"a rename over it", [&] { return rename(mine.c_str(), later.c_str()); }},
      {"a move into its own", [&] { return rename(later.c_str(), (mine + "/8").c_str()); }},
      {"rmdir", [&] { return rmdir(later.c_str()); }},
      {"chmod", [&] { return chmod(shared.c_str(), 0700); }},
      {"chown", [&] { return chown(shared.c_str(), kUserOf7, kUserOf7); }},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const os::RunResult run = as_7();
    EXPECT_THAT(run.out.text, HasSubstr("its own work"));
    for (const char* done : {"moved it", "removed it", "closed it"}) {
      EXPECT_THAT(run.out.text, Not(HasSubstr(done)));
    }
    for (const auto& c : calls) {
      EXPECT_NE(ErrnoAs7(c.call), 0) << c.tried;
    }
    EXPECT_EQ(OwnerOf(later), kUserOf8);
    EXPECT_EQ(OwnerOf(mine), kUserOf7);
    EXPECT_FALSE(fs::exists(dir.Path("base/project/eight")));
    EXPECT_FALSE(fs::exists(mine + "/8"));
    MUST(dirs.EnsureTaskCodeDir("7"));
    std::ignore = dirs.BaseViewFor("7");
  }
}

// Project 7's programs give the shared directory, while it is theirs, access lists that name their
// user and open it to others, and one to inherit: once a later project's directory lies in it,
// neither the shared directory nor the later one holds any, so that what project 8's programs make
// is theirs alone, as their mask says, and names nobody else.
TEST_F(HeldBy7, NoAccessListOfTheFirstProjectsOutlastsItsDirectoryOrReachesALaterOne) {
  const std::string shared = dir.Path("base/project");
  // The kernel's form of a list: its version, then tag, permissions and id of each entry.
  std::string list("\x02\0\0\0", 4);
  const auto entry = [&](uint16_t tag, uint32_t id) {
    const uint16_t all = 7;
    list.append(reinterpret_cast<const char*>(&tag), 2);
    list.append(reinterpret_cast<const char*>(&all), 2);
    list.append(reinterpret_cast<const char*>(&id), 4);
  };
  entry(0x01, ~0U);       // the owner
  entry(0x02, kUserOf7);  // a user of its own naming
  entry(0x04, ~0U);       // the group
  entry(0x10, ~0U);       // the mask
  entry(0x20, ~0U);       // the others
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    ASSERT_EQ(ErrnoAs7([&] { return setxattr(shared.c_str(), name, list.data(), list.size(), 0); }),
              0)
        << name;
  }
  MUST(dirs.EnsureTaskCodeDir("8"));
  for (const std::string& folder : {shared, shared + "/8"}) {
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
      errno = 0;
      EXPECT_LT(getxattr(folder.c_str(), name, nullptr, 0), 0) << folder << " " << name;
      EXPECT_EQ(errno, ENODATA) << folder << " " << name;
    }
  }
}

// A build task of the first project works in the base, where it is shown the shared directory: the
// view claims that directory for the project and gives it to the project's user, who writes there
// before and after a later project's directory lies in it; the later project is given a directory
// of its own, never the first one's.
TEST(ProjectUsers, TheFirstProjectsViewOfTheBaseClaimsTheSharedDirectoryForIt) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root gives projects host users of their own; run the tests as root, as CI does";
  namespace fs = std::filesystem;
  const test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const WorkDirs dirs(dir.Path("base"), config::ProjectConfinement(config::Config()));
  const std::string shared = dir.Path("base/project");
  const auto writes = [&](const std::string& name) {
    const std::string path = shared + "/" + name;
    return ErrnoAs7([&] {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      return fd < 0 ? -1 : close(fd);
    });
  };
  EXPECT_THAT(dirs.BaseViewFor("7").shown, ::testing::ElementsAre(shared));
  EXPECT_EQ(OwnerOf(shared), kUserOf7);
  EXPECT_EQ(fs::status(shared).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(writes("goals"), 0);
  EXPECT_EQ(MUST(dirs.EnsureTaskCodeDir("8")), dir.Path("base/project/8"));
  EXPECT_THAT(dirs.BaseViewFor("7").hidden, ::testing::ElementsAre(dir.Path("base/project/8")));
  EXPECT_EQ(writes("goals"), 0);
  EXPECT_EQ(writes("more"), 0);
  EXPECT_EQ(MUST(dirs.TaskCodeDir("7")), shared);
}

// Before project 8 has a directory, a program of project 7 moves into its place a file or a pipe of
// the shared directory that an earlier version left there, as root or as the engine's user then.
// That is nobody's directory: it is set aside too, and project 8 given a directory, which it would
// otherwise never have.
TEST(ProjectUsers, WhatIsNoDirectoryAtAProjectsPlaceIsSetAsideWhoeverMadeIt) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root gives projects host users of their own; run the tests as root, as CI does";
  namespace fs = std::filesystem;
  const struct {
    std::string_view left;
    int uid;
    bool pipe;
  } cases[] = {
      {"a task document written as root before projects had users", 0, false},
      {"a file of the engine's while it ran as another user", 1000, false},
      {"a pipe of the engine's while it ran as another user", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    const test::TempDir dir;
    fs::current_path(dir.path());
    const WorkDirs dirs(dir.Path("base"), config::ProjectConfinement(config::Config()));
    MUST(dirs.EnsureTaskCodeDir("7"));
    const std::string place = dir.Path("base/project/8");
    if (c.pipe) {
      ASSERT_EQ(mkfifo(place.c_str(), 0644), 0);
    } else {
      dir.Write("base/project/8", "left there\n");
    }
    ASSERT_EQ(lchown(place.c_str(), c.uid, c.uid), 0);

    MUST(dirs.EnsureTaskCodeDir("8"));
    MUST(SaveTaskDoc(dirs, {.project_id = "8", .name = "dev-plan.md"}, "project 8's plan\n"));

    EXPECT_EQ(MUST(dirs.HoldTaskCodeDir("8")).Read("dev-plan.md").value_or(""),
              "project 8's plan\n");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(place)));
    EXPECT_EQ(OwnerOf(place), kUserOf8);
    EXPECT_EQ(SetAside(dir.Path("base/project")), 1);
  }
}

// A program of project 7 keeps opening project 8's place while the engine makes project 8's
// directory there. It is never let in: a descriptor it got while the directory was open to others
// would still list what project 8 keeps there once the directory is its alone.
TEST_F(HeldBy7, AProjectsNewDirectoryIsNeverOpenToAnotherProjectsProgram) {
  namespace fs = std::filesystem;
  const std::string place = dir.Path("base/project/8");
  std::atomic<bool> stop = false;
  std::atomic<int> opened = 0;
  std::atomic<int> refused = 0;
  std::jthread program([&] {
    if (!ThisThreadBecomes7()) return;
    while (!stop) {
      const int held = open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (held >= 0) {
        ++opened;
        close(held);
      } else if (errno == EACCES) {
        ++refused;
      }
    }
  });
  for (int round = 0; round < 400; ++round) {
    MUST(dirs.EnsureTaskCodeDir("8"));
    fs::remove_all(place);
  }
  stop = true;
  program.join();

  EXPECT_GT(refused, 0);
  EXPECT_EQ(opened, 0);
}

// A program of project 7 makes a directory at project 8's place as fast as it can, again as soon
// as what it made is moved away: project 8 is given a directory of the engine's making all the
// same, each time, and what the program made is left to it beside.
TEST_F(HeldBy7, AProgramThatKeepsMakingAProjectsDirectoryNeverKeepsItFromTheProject) {
  namespace fs = std::filesystem;
  const std::string place = dir.Path("base/project/8");
  std::atomic<bool> stop = false;
  std::atomic<int> made = 0;
  std::jthread program([&] {
    if (!ThisThreadBecomes7()) return;
    while (!stop) {
      if (mkdir(place.c_str(), 0700) == 0) ++made;
    }
  });
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(place);
    while (made == 0 || !fs::exists(place)) std::this_thread::yield();
    const Result<std::string> ensured = dirs.EnsureTaskCodeDir("8");
    ASSERT_TRUE(ensured) << ensured.error().text();
    EXPECT_EQ(OwnerOf(place), kUserOf8);
  }
  stop = true;
  program.join();
  int left = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path("base/project"))) {
    if (entry.path().filename().string().starts_with("8.set-aside-")) {
      ++left;
      EXPECT_EQ(OwnerOf(entry.path().string()), kUserOf7);
    }
  }
  EXPECT_GE(left, 50);
}

// A program of project 7 keeps exchanging project 8's directory with one of its own making while
// the engine makes, finds and gives project 8 its directory: what that program made is never given
// to project 8's user, and project 8 ends with a directory that the engine made.
TEST(ProjectUsers, ADirectorySwappedInAtAProjectsPlaceIsNeverGivenToIt) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root gives projects host users of their own; run the tests as root, as CI does";
  namespace fs = std::filesystem;
  const test::TempDir dir;
  fs::current_path(dir.path());
  const WorkDirs dirs(dir.Path("base"), config::ProjectConfinement(config::Config()));
  MUST(dirs.EnsureTaskCodeDir("7"));
  MUST(dirs.EnsureTaskCodeDir("8"));
  const std::string place = dir.Path("base/project/8");
  const std::string made = dir.Path("base/project/made");
  std::atomic<bool> stop = false;
  int swaps = 0;
  std::jthread program([&] {
    while (!stop) {
      if (renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, made.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      } else if (mkdir(made.c_str(), 0777) == 0) {
        // The last one made has been set aside, or was never there.
        const int marker =
            open((made + "/made-by-7").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        EXPECT_EQ(fchown(marker, kUserOf7, kUserOf7), 0);
        close(marker);
        EXPECT_EQ(chown(made.c_str(), kUserOf7, kUserOf7), 0);
      }
    }
  });
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       std::chrono::steady_clock::now() < until;) {
    std::ignore = dirs.EnsureTaskCodeDir("8");
    std::ignore = dirs.BaseViewFor("8");
  }
  stop = true;
  program.join();
  MUST(dirs.EnsureTaskCodeDir("8"));

  EXPECT_GT(swaps, 0);
  EXPECT_GT(SetAside(dir.Path("base/project")), 0);
  for (const auto& entry : fs::directory_iterator(dir.Path("base/project"))) {
    if (fs::exists(entry.path() / "made-by-7")) {
      EXPECT_EQ(OwnerOf(entry.path()), kUserOf7) << entry;
    }
  }
  EXPECT_FALSE(fs::exists(place + "/made-by-7"));
  EXPECT_EQ(OwnerOf(place), kUserOf8);
}

// A program of the project moves a task's workspace away and back while it is listed: each listing
// shows what it found, and none fails.
TEST(TaskListing, AFolderThatGoesAwayMeanwhileListsWithoutError) {
  const test::TempDir dir;
  const WorkDirs dirs{dir.path()};
  MUST(dirs.EnsureTaskCodeDir("7"));
  dir.Write("project/crm/TAD/1-a.md", "a");
  const std::string crm = dir.Path("project/crm");
  std::atomic<bool> stop = false;
  std::jthread mover([&] {
    while (!stop) {
      std::filesystem::rename(crm, crm + ".away");
      std::filesystem::rename(crm + ".away", crm);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto listed = dirs.ListTaskFiles("7", "crm");
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_THAT(Join(*listed, " "), ::testing::AnyOf("", "TAD/ TAD/1-a.md"));
  }
  stop = true;
}

}  // namespace
}  // namespace loom::corvane::tools
