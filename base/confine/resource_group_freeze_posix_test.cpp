#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "base/confine/resource_group_posix.h"
#include "base/core/text.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/process.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::confine {

using namespace os;
namespace {

using ::testing::HasSubstr;

const Context kCtx = Context::Background();

// A hierarchy of this host in which a group can be frozen, and our own group's folder there.
struct Freezer {
  Hierarchies::Kind kind;
  std::string_view name;
  std::string own;
};

// Every kind that this host keeps, whichever of them the running program chose: a host with
// control groups of both versions can freeze a group in either.
std::vector<Freezer> FreezersHere() {
  std::vector<Freezer> found;
  if (const auto own = OwnGroupFolder("freezer")) {
    found.push_back({Hierarchies::Kind::kFirst, "first version", *own});
  }
  if (const auto own = OwnGroupFolder("")) {
    found.push_back({Hierarchies::Kind::kUnified, "unified", *own});
  }
  return found;
}

// A group of the test's own below ours in one hierarchy, removed once its processes are gone.
class TestGroup {
 public:
  explicit TestGroup(const Freezer& freezer)
      : freezer_(freezer),
        name_(fmt::format("{}{}-freezing-{}", kGroupPrefix, getpid(), ++serial_)),
        folder_(JoinPath(freezer.own, name_)) {
    made_ = mkdir(folder_.c_str(), 0755) == 0;
  }
  TestGroup(const TestGroup&) = delete;
  TestGroup& operator=(const TestGroup&) = delete;
  ~TestGroup() {
    if (!made_) return;
    // Ended and thawed before they are reaped: a frozen process would keep its reaping waiting.
    EndGroup(freezer_.kind, folder_, folder_);
    ThawGroup(freezer_.kind, folder_);
    writers_.reset();
    EXPECT_TRUE(test::Eventually([&] { return rmdir(folder_.c_str()) == 0; }, 5s))
        << folder_ << " stays: " << Members();
  }

  bool made() const { return made_; }
  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  Hierarchies::Kind kind() const { return freezer_.kind; }
  // Whether the kernel freezes groups of this hierarchy here.
  bool CanFreeze() const {
    return access(JoinPath(folder_,
                           kind() == Hierarchies::Kind::kFirst ? "freezer.state" : "cgroup.freeze")
                      .c_str(),
                  W_OK) == 0;
  }
  // Two writers in the group, a shell and the subshell that it forks once it is there, each
  // appending to a file of its own in `dir` as fast as it can.
  Process& StartWriters(const std::string& dir) {
    writers_ = MUST(Process::Start(
        {.program = "bash",
         .args = {"-c",
                  "until grep -q \"$GROUP\" /proc/$$/cgroup; do sleep 0.01; done; "
                  "(while :; do echo x >>inner; done) & while :; do echo x >>outer; done"},
         .dir = dir,
         .env = {"GROUP=" + name_}}));
    EXPECT_OK(WriteFile(JoinPath(folder_, "cgroup.procs"), std::to_string(writers_->pid())));
    return *writers_;
  }
  std::string Members() const {
    return Trim(ReadFile(JoinPath(folder_, "cgroup.procs")).value_or("<unread>"));
  }

 private:
  static inline int serial_ = 0;
  Freezer freezer_;
  std::string name_;
  std::string folder_;
  bool made_ = false;
  std::optional<Process> writers_;
};

// What the two files hold together, as a pair.
std::pair<off_t, off_t> Written(const test::TempDir& dir) {
  const auto size = [&](std::string_view name) -> off_t {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(dir.Path(name), error);
    return error ? -1 : static_cast<off_t>(bytes);
  };
  return {size("outer"), size("inner")};
}

bool BothGrewFrom(const test::TempDir& dir, std::pair<off_t, off_t> from) {
  return test::Eventually(
      [&] {
        const auto now = Written(dir);
        return now.first > from.first && now.second > from.second;
      },
      10s);
}

// The writers' end: none is left in their group, and the shell is reaped, killed.
void ExpectEndedAndReaped(Process& writers, const TestGroup& group) {
  const bool gone = test::Eventually([&] { return group.Members().empty(); }, 5s);
  EXPECT_TRUE(gone) << "left in the group: " << group.Members();
  // A process killed but frozen would keep its reaping waiting.
  if (!gone) ThawGroup(group.kind(), group.folder());
  EXPECT_THAT(test::ErrorText(writers.Wait(kCtx.WithTimeout(10s)).outcome), HasSubstr("killed"));
}

// Runs `test` on a group of its own, with a folder for its writers, in each hierarchy of this host
// whose kernel freezes groups, of which there must be one.
void InEveryFreezer(const std::function<void(TestGroup&, const test::TempDir&)>& test) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can make control groups; run the tests as root, as CI does";
  int ran = 0;
  for (const Freezer& freezer : FreezersHere()) {
    SCOPED_TRACE(freezer.name);
    const test::TempDir dir;
    TestGroup group(freezer);
    ASSERT_TRUE(group.made()) << group.folder();
    if (!group.CanFreeze()) continue;  // a kernel older than the unified hierarchy's freezer
    ++ran;
    test(group, dir);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(ran, 0) << "this host keeps no hierarchy that can freeze a group; the tests need one, "
                       "as CI's hosts have";
}

TEST(ResourceGroupFreeze, StopsEveryWriteUntilThawedAndEndsTheWritersFrozen) {
  InEveryFreezer([](TestGroup& group, const test::TempDir& dir) {
    Process& writers = group.StartWriters(dir.path());
    ASSERT_TRUE(BothGrewFrom(dir, {0, 0}));

    // Frozen, neither writes another byte.
    ASSERT_TRUE(FreezeGroup(group.kind(), group.folder(), 5s));
    const auto frozen = Written(dir);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Written(dir), frozen);

    // Thawed, both go on.
    ThawGroup(group.kind(), group.folder());
    EXPECT_TRUE(BothGrewFrom(dir, frozen));

    // Ended while frozen, they write nothing more as they die.
    ASSERT_TRUE(FreezeGroup(group.kind(), group.folder(), 5s));
    const auto at_end = Written(dir);
    EndGroup(group.kind(), group.folder(), group.folder());
    ExpectEndedAndReaped(writers, group);
    EXPECT_EQ(Written(dir), at_end);
  });
}

TEST(ResourceGroupFreeze, EndsAGroupThatSomethingElseFroze) {
  InEveryFreezer([](TestGroup& group, const test::TempDir& dir) {
    Process& writers = group.StartWriters(dir.path());
    ASSERT_TRUE(BothGrewFrom(dir, {0, 0}));
    // Frozen through the kernel's files alone, as another program would.
    const bool first = group.kind() == Hierarchies::Kind::kFirst;
    ASSERT_OK(WriteValue(group.folder(), first ? "freezer.state" : "cgroup.freeze",
                         first ? "FROZEN" : "1"));
    ASSERT_TRUE(test::Eventually([&] {
      const std::string state =
          ReadFile(JoinPath(group.folder(), first ? "freezer.state" : "cgroup.events"))
              .value_or("");
      return first ? Trim(state) == "FROZEN" : state.contains("frozen 1");
    }));
    EndGroup(group.kind(), group.folder(), group.folder());
    ExpectEndedAndReaped(writers, group);
  });
}

}  // namespace
}  // namespace loom::confine
