/*
 * Tests how one base directory is divided among projects: which directory each of them gets, what
 * a program confined for it may see, and where its documents and software names are kept. Each
 * test starts with a fresh temporary directory, seen both through a WorkDirs, which answers for a
 * project named as an argument, and through a Sandbox, which takes the project from the call's
 * context. A claim made through one is seen through the other, so the order of calls matters: the
 * first project takes `project` itself, later ones `project/<id>`. Several tests then plant links
 * by hand and check that none leads a project out of its own directory.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "base/confine/confinement.h"
#include "base/os/directory.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/tools/workspace/run_scope.h"
#include "corvane/tools/workspace/sandbox.h"
#include "corvane/tools/workspace/software_names.h"
#include "corvane/tools/workspace/task_docs.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::tools {
namespace {

using test::ErrorText;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::Not;

// Makes the context of a tool call for a project. The sandbox takes the project from the RunScope
// in it, so changing the id here is how the tests switch projects.
Context RunOf(std::string project) {
  return Context::Background().With(llm::RunScope{std::move(project)});
}

class WorkspaceTest : public ::testing::Test {
 protected:
  // Declared first, since members are initialised in the order of declaration and the two below
  // are built from its path.
  const test::TempDir dir_;
  const WorkDirs dirs_{dir_.path()};
  const Sandbox sandbox_{dir_.path()};
};

TEST_F(WorkspaceTest, TheFirstProjectToCallAToolClaimsTheSharedDirectory) {
  EXPECT_THAT(ErrorText(sandbox_.WorkspaceDirFor(RunOf("0"))), HasSubstr("未绑定项目归属"));
  EXPECT_THAT(ErrorText(sandbox_.WorkspaceDirFor(RunOf("../x"))),
              HasSubstr("不是合法的单层目录名"));
  EXPECT_FALSE(dirs_.EnsureTaskCodeDir("../x"));
  // The refused ids claimed nothing and made no directory, so the shared one is still free for
  // project 7.
  EXPECT_FALSE(dir_.Exists("project"));

  EXPECT_EQ(MUST(sandbox_.WorkspaceDirFor(RunOf("7"))), dir_.Path("project"));
  // 7 already holds `project`, so 8 gets a directory inside it, and 7's claim stands when it is
  // looked up again.
  EXPECT_EQ(MUST(sandbox_.WorkspaceDirFor(RunOf("8"))), dir_.Path("project/8"));
  EXPECT_EQ(MUST(dirs_.TaskCodeDir("7")), dir_.Path("project"));

  // 8's directory lies inside 7's, so a path under 7's root can still belong to another project.
  // Nothing has been made for 9, so `9/a` is an ordinary path in 7's own directory.
  EXPECT_THAT(ErrorText(sandbox_.ResolveWorkspacePathIn(RunOf("7"), "8/a")),
              HasSubstr("project_id=8"));
  EXPECT_OK(sandbox_.ResolveWorkspacePathIn(RunOf("7"), "9/a"));
  // Windows spellings are refused as well: a leading backslash counts as a way out, a double one
  // as a UNC path.
  EXPECT_THAT(ErrorText(sandbox_.ResolveWorkspacePathIn(RunOf("7"), R"(\etc)")),
              HasSubstr("escapes"));
  EXPECT_THAT(ErrorText(sandbox_.ResolveWorkspacePathIn(RunOf("7"), R"(\\host\share)")),
              HasSubstr("blocked: UNC"));
  // Measured from the base, with no project in the call, the directory refused to 7 above is
  // allowed.
  EXPECT_OK(sandbox_.ResolveWithinWorkspaceBase("project/8"));
}

// A program working in the base for one project is kept out of every other project's directory.
TEST_F(WorkspaceTest, FromTheBaseAProjectSeesOnlyItsOwnDirectory) {
  using View = WorkDirs::BaseView;
  // Sorts the hidden paths, so that the comparisons do not depend on the order in which the view
  // lists them.
  const auto view_of = [&](std::string_view project) {
    View view = dirs_.BaseViewFor(project);
    std::ranges::sort(view.hidden);
    return std::pair(view.hidden, view.shown);
  };
  const std::string shared = dir_.Path("project");
  EXPECT_EQ(view_of("7"), std::pair(std::vector<std::string>(), std::vector{shared}))
      << "nobody has claimed the shared directory yet";
  EXPECT_TRUE(os::IsDirectory(shared)) << "made, so that the program cannot leave a link there";

  // The order makes the layout: 7 takes `project`, then 8 and 9 get `project/8` and `project/9`.
  MUST(dirs_.EnsureTaskCodeDir("7"));
  MUST(dirs_.EnsureTaskCodeDir("8"));
  MUST(dirs_.EnsureTaskCodeDir("9"));
  // The holder of the shared directory sees it without the directories of the others. For everyone
  // else the whole of it is hidden and their own part shown again: 8 has `project` hidden and
  // `project/8` shown. An id without a directory of its own is shown nothing, but the shared
  // directory is hidden from it all the same.
  const struct {
    std::string project;
    std::vector<std::string> hidden;
    std::vector<std::string> shown;
  } cases[] = {
      {"7", {shared + "/8", shared + "/9"}, {shared}},
      {"8", {shared}, {shared + "/8"}},
      {"10", {shared}, {}},  // not created yet
      {"", {shared}, {}},
      {"../x", {shared}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view_of(c.project), std::pair(c.hidden, c.shown)) << c.project;
  }
}

// The first project's programs may leave a link where a later project's directory will be made;
// that project's programs and file tools then work nowhere, rather than in what it leads to.
TEST_F(WorkspaceTest, AProjectsDirectoryThatIsALinkIsNotItsWorkspace) {
  // 7 has to claim the shared directory first; only then do 9 and 10 belong at `project/9` and
  // `project/10`, where the links are planted.
  MUST(dirs_.EnsureTaskCodeDir("7"));
  MUST(dirs_.EnsureTaskCodeDir("8"));
  // A relative target is read from the link's own directory, so `project/9` leads to the sibling
  // `project/8`, while `project/10` leads out of the base altogether.
  std::filesystem::create_directory_symlink("8", dir_.Path("project/9"));
  std::filesystem::create_directory_symlink("/", dir_.Path("project/10"));
  for (const std::string project : {"9", "10"}) {
    // TaskCodeDir still gives the path where the directory should be, link or not;
    // IsWhereItBelongs is what tells that the path leads to another place.
    EXPECT_FALSE(dirs_.IsWhereItBelongs(project, MUST(dirs_.TaskCodeDir(project)))) << project;
    EXPECT_TRUE(dirs_.BaseViewFor(project).shown.empty()) << project;
    os::Command command{.program = "true"};
    EXPECT_THAT(ErrorText(sandbox_.Confine(RunOf(project), {}, command)),
                HasSubstr("leads elsewhere"))
        << project;
  }
  EXPECT_THAT(ErrorText(sandbox_.ResolveWorkspacePathIn(RunOf("10"), "etc/planted")),
              HasSubstr("leads elsewhere"));
  // Here the link stays inside the shared directory, and the check for other projects' directories
  // is the one that reports it.
  EXPECT_THAT(ErrorText(sandbox_.ResolveWorkspacePathIn(RunOf("9"), "x")),
              HasSubstr("sibling project bucket"));
  // Projects without a planted link are not affected, 11 included, for which no directory was made
  // beforehand.
  for (const std::string project : {"7", "8", "11"}) {
    os::Command command{.program = "true"};
    EXPECT_OK(sandbox_.Confine(RunOf(project), {}, command)) << project;
    EXPECT_EQ(confine::ConfinementOf(command)->home, MUST(dirs_.TaskCodeDir(project)));
  }
}

// The folder held for a project is the one where the layout puts it, never what a link planted for
// a project yet to come leads to, nor one whose path was swapped after it was held.
TEST_F(WorkspaceTest, AProjectsDirectoryIsHeldWhereTheLayoutPutsIt) {
  // HoldTaskCodeDir does not create anything, so it reports kNotFound here; HoldEnsuredTaskCodeDir
  // makes the directory first and then holds it.
  EXPECT_TRUE(dirs_.HoldTaskCodeDir("7").error().Is(ErrorKind::kNotFound));
  const os::Folder first = MUST(dirs_.HoldEnsuredTaskCodeDir("7"));
  const os::Folder second = MUST(dirs_.HoldEnsuredTaskCodeDir("8"));
  EXPECT_EQ(first.path(), dir_.Path("project"));
  EXPECT_EQ(second.path(), dir_.Path("project/8"));
  EXPECT_EQ(MUST(dirs_.HoldSharedDir()).path(), dir_.Path("project"));
  MUST(second.Write("PRD.md", "eight"));
  std::filesystem::create_directory_symlink("8", dir_.Path("project/9"));
  std::filesystem::create_directory_symlink("/", dir_.Path("project/10"));
  for (const std::string project : {"9", "10"}) {
    EXPECT_THAT(ErrorText(dirs_.HoldTaskCodeDir(project)), HasSubstr("leads elsewhere")) << project;
    // The variant that may create the directory must not take an existing link for one already
    // made.
    EXPECT_FALSE(dirs_.HoldEnsuredTaskCodeDir(project)) << project;
  }
  // Held once, it stays project 8's, whatever becomes of its path.
  std::filesystem::rename(dir_.Path("project/8"), dir_.Path("project/8-moved"));
  std::filesystem::create_directory_symlink("/", dir_.Path("project/8"));
  EXPECT_EQ(MUST(second.Read("PRD.md")), "eight");
  // A new hold goes by the path, which is now a link to the root, and fails, although the folder
  // held earlier still reads the moved directory.
  EXPECT_FALSE(dirs_.HoldTaskCodeDir("8"));
}

// An operator may make the shared directory a link to another disk; it is the workspace still,
// and a link inside it is refused as before.
TEST_F(WorkspaceTest, ASharedDirectoryThatTheOperatorLinkedElsewhereIsTheWorkspace) {
  MUST(dirs_.EnsureTaskCodeDir("7"));
  MUST(dirs_.EnsureTaskCodeDir("8"));
  std::filesystem::create_directory_symlink("8", dir_.Path("project/9"));
  const test::TempDir base;
  // A second base, whose `project` is a link to the directory set up above. The claims of 7 and 8
  // hold through it too, though they were made through the other base.
  std::filesystem::create_directory_symlink(dir_.Path("project"), base.Path("project"));
  const Sandbox linked(base.path());
  const WorkDirs dirs(base.path());

  // Resolved paths and held folders come back with the operator's link followed, so they lie under
  // dir_ although the sandbox was given `base`. The views further down keep the path through the
  // link.
  EXPECT_EQ(MUST(linked.ResolveWorkspacePathIn(RunOf("7"), "x")), dir_.Path("project/x"));
  EXPECT_EQ(MUST(linked.ResolveWorkspacePathIn(RunOf("8"), "x")), dir_.Path("project/8/x"));
  for (const std::string project : {"7", "8"}) {
    os::Command command{.program = "true"};
    EXPECT_OK(linked.Confine(RunOf(project), {}, command)) << project;
  }
  EXPECT_THAT(dirs.BaseViewFor("7").shown, ElementsAre(base.Path("project")));
  // Hidden where the program finds them, through the link.
  EXPECT_THAT(dirs.BaseViewFor("7").hidden,
              ::testing::UnorderedElementsAre(base.Path("project/8"), base.Path("project/9")));
  EXPECT_THAT(dirs.BaseViewFor("8").shown, ElementsAre(base.Path("project/8")));
  EXPECT_EQ(MUST(dirs.HoldTaskCodeDir("8")).path(), dir_.Path("project/8"));
  EXPECT_THAT(ErrorText(dirs.HoldTaskCodeDir("9")), HasSubstr("leads elsewhere"));

  os::Command command{.program = "true"};
  EXPECT_THAT(ErrorText(linked.Confine(RunOf("9"), {}, command)), HasSubstr("leads elsewhere"));
  EXPECT_TRUE(dirs.BaseViewFor("9").shown.empty());
}

TEST_F(WorkspaceTest, AnUnfitBaseRefusesEveryCall) {
  // A blank path, the root and a plain file. Construction does not report the failure to the
  // caller; it comes back as the error of the call.
  for (const std::string& base : {std::string(" "), std::string("/"), dir_.Write("file", "")}) {
    EXPECT_TRUE(Sandbox(base).WorkspaceDirFor(RunOf("7")).error().Is(kErrSandboxNotConfigured))
        << base;
  }
  // A base that is merely absent is different: the status mentions it, yet the call still gives a
  // directory under it.
  const Sandbox later(dir_.Path("later"));
  EXPECT_THAT(later.status().reason, HasSubstr("当前不存在"));
  EXPECT_EQ(MUST(later.WorkspaceDirFor(RunOf("7"))), dir_.Path("later/project"));
}

TEST_F(WorkspaceTest, AModelCannotNameAnotherProject) {
  // The id is trimmed and then compared as text, not as a number, so `07` is not project 7.
  EXPECT_EQ(MUST(ResolveScopedProjectID(RunOf("7"), " 7 ")), "7");
  EXPECT_THAT(ErrorText(ResolveScopedProjectID(RunOf("7"), "07")), HasSubstr("禁止跨项目操作"));
  // The run itself has no project here, and an id supplied by the model cannot make up for that.
  EXPECT_THAT(ErrorText(ResolveScopedProjectID(RunOf("0"), "7")), HasSubstr("未绑定项目归属"));
}

TEST_F(WorkspaceTest, KeepsDocumentsAndListsOnlyTheProjectsOwn) {
  MUST(SaveTaskDoc(dirs_, {"7", "", "PRD.md"}, "whole"));
  // The backslash is taken as a separator: the same document is read back below as
  // `TAD/1-auth.md`.
  MUST(SaveTaskDoc(dirs_, {"7", "crm", R"(TAD\1-auth.md)"}, "auth"));
  MUST(SaveTaskDoc(dirs_, {"8", "", "PRD.md"}, "theirs"));

  EXPECT_EQ(MUST(GetTaskDoc(dirs_, {"7", "crm", "TAD/1-auth.md"})), "auth");
  // crm has no PRD.md of its own, so the one beside its directory is given. A TAD.md exists in
  // neither place and is not found.
  EXPECT_EQ(MUST(GetTaskDoc(dirs_, {"7", "crm", "PRD.md"})), "whole");
  EXPECT_TRUE(GetTaskDoc(dirs_, {"7", "crm", "TAD.md"}).error().Is(ErrorKind::kNotFound));
  // Directories are listed with a slash at the end. Project 8's directory is inside `project` too,
  // but is left out.
  EXPECT_THAT(MUST(dirs_.ListTaskFiles("7")),
              ElementsAre("PRD.md", "crm/", "crm/TAD/", "crm/TAD/1-auth.md"));
  EXPECT_THAT(MUST(dirs_.ListTaskFiles("7", "crm")), ElementsAre("TAD/", "TAD/1-auth.md"));
  // `8` is a well-formed software name, but in this project it would lead to project 8's
  // directory: the listing is empty and the read is refused.
  EXPECT_THAT(MUST(dirs_.ListTaskFiles("7", "8")), ElementsAre());
  EXPECT_THAT(ErrorText(GetTaskDoc(dirs_, {"7", "8", "PRD.md"})), HasSubstr("escapes project dir"));
}

TEST_F(WorkspaceTest, RefusesOtherDocumentNamesAndLinksOut) {
  // Among the ways to miss the accepted form: wrong case, one level too many under TAD, another
  // extension, a climb out of the directory, an absolute path, a drive letter.
  for (const auto* name :
       {"prd.md", "TAD/a/b.md", "TAD/x.txt", "../PRD.md", "/PRD.md", "C:PRD.md", ""}) {
    EXPECT_THAT(ErrorText(SaveTaskDoc(dirs_, {"7", "", name}, "")), HasSubstr("invalid doc name"))
        << name;
  }
  EXPECT_THAT(ErrorText(GetTaskDoc(dirs_, {"7", "a.b", "PRD.md"})),
              HasSubstr("invalid software name"));

  MUST(dirs_.EnsureTaskCodeDir("7"));
  // `outside` lies beside `project`, so the link leaves the project while staying in the base.
  std::filesystem::create_symlink(dir_.Write("outside", "kept"), dir_.Path("project/PRD.md"));
  EXPECT_FALSE(GetTaskDoc(dirs_, {"7", "", "PRD.md"}));
  EXPECT_FALSE(SaveTaskDoc(dirs_, {"7", "", "PRD.md"}, "lost"));
  // The failed save must not have written through the link before it gave up.
  EXPECT_EQ(dir_.Read("outside"), "kept");
}

// A link that stays in the project is followed, also to a document not written yet.
TEST_F(WorkspaceTest, SavesADocumentThroughALinkThatStaysInTheProject) {
  MUST(dirs_.EnsureTaskCodeDir("7"));
  std::filesystem::create_directories(dir_.Path("project/drafts"));
  // The target does not exist yet, so the first save has to create it through a dangling link; the
  // second one overwrites it.
  std::filesystem::create_symlink("drafts/plan.md", dir_.Path("project/PRD.md"));
  MUST(SaveTaskDoc(dirs_, {"7", "", "PRD.md"}, "the plan"));
  EXPECT_EQ(dir_.Read("project/drafts/plan.md"), "the plan");
  MUST(SaveTaskDoc(dirs_, {"7", "", "PRD.md"}, "the plan, saved"));
  EXPECT_EQ(MUST(GetTaskDoc(dirs_, {"7", "", "PRD.md"})), "the plan, saved");
}

// Named by its path, as a document that cannot be read or written.
TEST_F(WorkspaceTest, NamesADocumentThatCannotBeReadOrWrittenByItsPath) {
  MUST(dirs_.EnsureTaskCodeDir("7"));
  // A directory in the document's place fails both reading and writing, even for root, whom file
  // permissions would not stop.
  std::filesystem::create_directories(dir_.Path("project/PRD.md"));
  for (const std::string& text : {ErrorText(GetTaskDoc(dirs_, {"7", "", "PRD.md"})),
                                  ErrorText(SaveTaskDoc(dirs_, {"7", "", "PRD.md"}, "lost"))}) {
    EXPECT_THAT(text, HasSubstr("project/PRD.md"));
    // A file reached through an open folder can also be named by its /proc entry, which would tell
    // the reader of the error nothing.
    EXPECT_THAT(text, Not(HasSubstr("/proc/")));
  }
}

TEST_F(WorkspaceTest, GivesEachTaskALastingNameOfItsOwn) {
  // A directory that is already there takes the name `old`, although no task here was given it.
  dir_.Write("project/old/x", "");
  const std::string longest(64, 'a');
  struct Case {
    std::string task, preferred, title, expected;
  };
  // The cases build on each other. `a b` is no valid name, so the title is used, with each run of
  // other characters made one hyphen. Task 1 then keeps that name whatever it prefers. `PRD` is
  // refused and `!!!` leaves nothing, which gives an `app-` name, and app-3 is taken. As `old` is
  // taken, the next task adds its last six characters, `old-cdef12`; the one after ends in the
  // same six and falls back to `old-2`.
  for (const auto& [task, preferred, title, expected] : std::vector<Case>{
           {"1", "a b", " CRM 系统 (v2)", "CRM-系统-v2"},
           {"1", "other", "", "CRM-系统-v2"},
           {"2", "app-3", "", "app-3"},
           {"3", "PRD", "!!!", "app-4"},
           {"task_20240601_abcdef12", "old", "", "old-cdef12"},
           {"other_abcdef12", "old", "", "old-2"},
           {"4", longest, "", longest},
           {"5", longest, "", longest.substr(1) + "5"},
       }) {
    EXPECT_EQ(ResolveSoftwareName(dirs_, {"7", task, preferred, title}), expected);
    EXPECT_EQ(LookupSoftwareName(dirs_, "7", task), expected);
  }
}

TEST_F(WorkspaceTest, SimultaneousResolutionsLoseNoName) {
  constexpr int kTasks = 12;
  {
    // The block ends before the names are read: a jthread joins when it is destroyed, so every
    // resolution has finished by then.
    std::vector<std::jthread> threads;
    for (int task = 0; task < kTasks; ++task) {
      // `task` is captured by value, as the loop goes on changing it while the threads run.
      threads.emplace_back(
          [&, task] { ResolveSoftwareName(dirs_, {"7", std::to_string(task), "crm"}); });
    }
  }
  std::set<std::string> names;
  for (int task = 0; task < kTasks; ++task)
    names.insert(LookupSoftwareName(dirs_, "7", std::to_string(task)));
  // All twelve tasks asked for `crm`. Two tasks sharing a name would make the set smaller than 12.
  EXPECT_EQ(names.size(), kTasks);
  EXPECT_FALSE(names.contains(""));
}

}  // namespace
}  // namespace loom::corvane::tools
