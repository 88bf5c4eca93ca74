#include "base/confine/resource_group_posix.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/confine/resource_group.h"
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/run.h"
#include "testing/basics/assertions.h"
#include "testing/basics/marked_processes.h"
#include "testing/basics/silent_socket.h"
#include "testing/basics/temp_dir.h"

namespace loom::confine {

using namespace os;
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const Context kCtx = Context::Background();
constexpr uint64_t kMiB = uint64_t{1} << 20;

// A project's folder, and the bounds that its children share.
struct Project {
  explicit Project(std::string name) : name(std::move(name)) {}

  test::TempDir root;
  std::string name;
  std::string home = (root.Write("project/kept", "mine\n"), root.Path("project"));
  uint64_t max_memory = 0;
  uint64_t max_disk = 0;
  uint64_t max_files = 0;
  mutable std::mutex mutex;
  mutable std::vector<std::string> reports;

  Command Confined(std::string script) const {
    return {.program = "bash",
            .args = {"-c", std::move(script)},
            .dir = home,
            .combine_output = true,
            .confinement = Confinement{.home = home,
                                       .max_file_bytes = max_disk,
                                       .group = name,
                                       .group_label = "project " + name,
                                       .max_memory = max_memory,
                                       .max_disk = max_disk,
                                       .max_files = max_files,
                                       .on_bound =
                                           [this](const std::string& text) {
                                             const std::lock_guard lock(mutex);
                                             reports.push_back(text);
                                           },
                                       .required_by = "test.confine"}};
  }
  std::string Reported() const {
    const std::lock_guard lock(mutex);
    return Join(reports, "\n");
  }
  // Makes its folder a host user's of its own, one for each test process, and gives that user's id.
  int GiveToAUserOfItsOwn() const {
    const int id = 2'100'000'000 + static_cast<int>(getpid() % 1'000'000);
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    EXPECT_EQ(chown(home.c_str(), id, id), 0);
    return id;
  }
  // Bounds the project's folders at 32 MiB, and puts 40 MiB at `path` below its root.
  void PutPastTheBound(std::string_view path) {
    max_disk = 32 * kMiB;
    root.Write(path, std::string(40 * kMiB, 'x'));
  }
};

// Waits for a child that should end well, having said `said`.
void ExpectEndsWellSaying(Process& child, std::string_view said) {
  std::string out;
  const auto waited = child.Wait(kCtx.WithTimeout(30s),
                                 {.on_stdout = [&](std::string_view piece) { out += piece; }});
  EXPECT_TRUE(waited.outcome.has_value()) << test::ErrorText(waited.outcome);
  EXPECT_THAT(out, HasSubstr(said));
}

// Our groups in the hierarchy that keeps the memory controller, whichever version the host gives.
std::vector<std::string> OurGroups() {
  std::vector<std::string> groups;
  const std::string prefix = fmt::format("loomworks-{}-", getpid());
  const std::string& parent = HierarchiesOnce().memory;
  if (parent.empty()) return groups;
  for (const FileInfo& entry : ReadDirectory(parent).value_or(std::vector<FileInfo>())) {
    if (entry.name.starts_with(prefix)) groups.push_back(entry.path);
  }
  return groups;
}

// A group goes as soon as its last process has left it, which a reaped process does a moment later.
bool NoneOfOurGroupsLeft() {
  return test::Eventually([] { return OurGroups().empty(); }, 5s);
}

void RequireGroups() {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can make control groups; run the tests as root, as CI does";
  ASSERT_TRUE(ResourceGroupsAvailable().has_value()) << ResourceGroupsAvailable().error().text();
}

TEST(ResourceGroup, EndsAChildPastTheMemoryThatTheProjectMayHoldAndSaysWhy) {
  RequireGroups();
  Project project("memory");
  project.max_memory = 64 * kMiB;
  const RunResult small = os::Run(kCtx, project.Confined("python3 -c 'b = bytearray(8 << 20)'; "
                                                         "echo ran; cat /proc/self/cgroup"));
  EXPECT_TRUE(small.outcome.has_value()) << small.out.text;
  EXPECT_EQ(small.note, "");

  // Memory of its own, and what it writes to its /dev/shm, which tmpfs charges to the writer.
  for (const std::string_view script :
       {"python3 -c 'b = bytearray(256 << 20); print(\"allocated\")'",
        "dd if=/dev/zero of=/dev/shm/big bs=1M count=256 2>&1; echo \"dd exit $?\"; sleep 30"}) {
    const RunResult run = os::Run(kCtx, project.Confined(std::string(script)));
    EXPECT_THAT(test::ErrorText(run.outcome),
                HasSubstr("out of memory: the programs of project memory may hold 64.0 MiB"))
        << run.out.text;
    EXPECT_THAT(run.out.text, Not(HasSubstr("allocated")));
    EXPECT_THAT(run.out.text, Not(HasSubstr("dd exit 0")));
  }
  EXPECT_THAT(project.Reported(), HasSubstr("out of memory: the programs of project memory"));

  // A descendant ended past it, whose parent goes on, is told of too, once, and the child that
  // ends well says so beside its outcome.
  project.reports.clear();
  const RunResult on =
      os::Run(kCtx, project.Confined("python3 -c 'b = bytearray(256 << 20)'; echo went on"));
  EXPECT_TRUE(on.outcome.has_value()) << on.out.text;
  EXPECT_THAT(on.out.text, HasSubstr("went on"));
  EXPECT_THAT(on.note,
              HasSubstr("out of memory: the programs of project memory may hold 64.0 MiB"));
  EXPECT_THAT(project.reports, ::testing::ElementsAre(HasSubstr("out of memory")));
  // The group goes with its last child.
  EXPECT_TRUE(NoneOfOurGroupsLeft());
}

// Where its user's processes leave no room for a launch under their bound, a child is refused
// with the bound's words, rather than with what the launcher says when it cannot start a process
// of its own: before it starts where they are its group's, and once it has failed where some are
// not (ended but not yet reaped, which leaves the group, or of another group of the same user).
// Once fewer run, children start again.
TEST(ResourceGroup, RefusesAChildWhileItsProjectsProgramsNumberTheirBound) {
  RequireGroups();
  Project project("processes");
  const int id = project.GiveToAUserOfItsOwn();
  const auto as_user = [&](std::string script, std::string group) {
    Command command = project.Confined(std::move(script));
    ConfinementOf(command)->user = Owner{.uid = id, .gid = id};
    ConfinementOf(command)->max_processes = 16;
    ConfinementOf(command)->group = std::move(group);
    return command;
  };
  for (const std::string& group : {std::string("processes"), std::string("elsewhere")}) {
    std::filesystem::remove(project.root.Path("project/held"));
    // The launcher, its first process inside, bash and 11 sleepers: 14 of 16.
    Process holder = MUST(
        Process::Start(as_user("for i in $(seq 11); do sleep 60 & done; echo >held; wait", group)));
    ASSERT_TRUE(test::Eventually([&] { return project.root.Exists("project/held"); }, 10s));
    const RunResult refused = os::Run(kCtx, as_user("echo ran", "processes"));
    EXPECT_THAT(test::ErrorText(refused.outcome),
                HasSubstr("the programs of project processes may number at most 16"))
        << group << ": " << refused.out.text;
    EXPECT_THAT(refused.out.text, Not(HasSubstr("ran"))) << group;

    ASSERT_OK(holder.KillTree());
    std::ignore = holder.Wait(kCtx);
    const RunResult ran = os::Run(kCtx, as_user("echo ran", "processes"));
    EXPECT_TRUE(ran.outcome.has_value()) << test::ErrorText(ran.outcome) << ran.out.text;
    EXPECT_EQ(ran.out.text, "ran\n");
  }
  EXPECT_THAT(project.Reported(), HasSubstr("may number at most 16"));
  EXPECT_TRUE(NoneOfOurGroupsLeft());
}

// The first launch of its kind, which finds out whether this host can confine a child at all,
// finds that out whatever the user's processes number: one at the bound is refused with the
// bound's words, and what the host can do is not taken from it for the launches after it.
TEST(ResourceGroup, ALaunchAtTheBoundOfProcessesTellsNothingOfWhatTheHostCanDo) {
  RequireGroups();
  Project project("first");
  const int id = 2'100'500'000 + static_cast<int>(getpid() % 500'000);
  std::filesystem::permissions(project.root.path(), std::filesystem::perms(0755));
  ASSERT_EQ(chown(project.home.c_str(), id, id), 0);
  const auto as_user = [&](std::string script, uint64_t max_file_bytes) {
    Command command = project.Confined(std::move(script));
    ConfinementOf(command)->user = Owner{.uid = id, .gid = id};
    ConfinementOf(command)->max_processes = 16;
    // Each bound of a file's size starts the launcher with other words, found out anew.
    ConfinementOf(command)->max_file_bytes = max_file_bytes;
    return command;
  };
  Process holder = MUST(
      Process::Start(as_user("for i in $(seq 11); do sleep 60 & done; echo >held; wait", 1 << 30)));
  ASSERT_TRUE(test::Eventually([&] { return project.root.Exists("project/held"); }, 10s));
  const RunResult refused = os::Run(kCtx, as_user("echo ran", 1 << 29));
  EXPECT_THAT(test::ErrorText(refused.outcome),
              HasSubstr("the programs of project first may number at most 16"))
      << refused.out.text;
  ASSERT_OK(holder.KillTree());
  std::ignore = holder.Wait(kCtx);
  const RunResult ran = os::Run(kCtx, as_user("echo ran", 1 << 29));
  EXPECT_TRUE(ran.outcome.has_value()) << test::ErrorText(ran.outcome) << ran.out.text;
  EXPECT_EQ(ran.out.text, "ran\n");
  EXPECT_TRUE(NoneOfOurGroupsLeft());
}

TEST(ResourceGroup, ChildrenOfOneProjectShareOneGroupWhileAnyRuns) {
  RequireGroups();
  Project project("shared");
  project.max_memory = 256 * kMiB;
  Process first = MUST(Process::Start(project.Confined("sleep 30")));
  Process second = MUST(Process::Start(project.Confined("sleep 30")));
  const std::vector<std::string> groups = OurGroups();
  ASSERT_EQ(groups.size(), 1U);
  // Each joins as its first step, which the second may not have taken yet.
  const auto member = [&](const Process& process) {
    return test::Eventually([&] {
      const auto pids = Split(ReadFile(groups.front() + "/cgroup.procs").value_or(""), "\n");
      return std::ranges::find(pids, std::to_string(process.pid())) != pids.end();
    });
  };
  EXPECT_TRUE(member(first));
  EXPECT_TRUE(member(second));
  EXPECT_EQ(Trim(ReadFile(groups.front() + "/memory.limit_in_bytes").value_or("")),
            std::to_string(256 * kMiB));
  ASSERT_OK(first.KillTree());
  std::ignore = first.Wait(kCtx);
  EXPECT_EQ(OurGroups(), groups);
  ASSERT_OK(second.KillTree());
  std::ignore = second.Wait(kCtx);
  EXPECT_TRUE(NoneOfOurGroupsLeft());
}

// What carries a command's connections to the proxy, beside the cut of its output on the host, is
// of the project's group and user, and so within the bound of its processes however many
// connections it opens.
TEST(ResourceGroup, TheCarriersOfACommandsConnectionsToTheProxyAreOfItsGroupAndWithinItsBounds) {
  RequireGroups();
  Project project("carried");
  const int id = project.GiveToAUserOfItsOwn();
  // Takes no connection, so that each carrier stays.
  const test::SilentSocket silent(project.root.Path("silent.sock"), 64);
  const auto command = [&](std::string script) {
    Command command = project.Confined(std::move(script));
    ConfinementOf(command)->user = Owner{.uid = id, .gid = id};
    ConfinementOf(command)->max_processes = 16;
    ConfinementOf(command)->kept_output = 4000;
    ConfinementOf(command)->network.proxy_socket = silent.path();
    return command;
  };
  // The network that the next launch is given is made ahead of it after the first.
  ASSERT_OK(os::Run(kCtx, command("true")).outcome);
  std::this_thread::sleep_for(200ms);
  const std::vector<std::string> before = test::ProcessesOf(id);
  Process holder = MUST(Process::Start(command(R"(python3 -c '
import socket, time
held = [socket.create_connection(("127.0.0.1", 3128)) for _ in range(30)]
open("held", "w").close()
time.sleep(60)')")));
  ASSERT_TRUE(test::Eventually([&] { return project.root.Exists("project/held"); }, 20s));
  std::this_thread::sleep_for(300ms);
  const std::vector<std::string> groups = OurGroups();
  ASSERT_EQ(groups.size(), 1U);
  const std::vector<std::string> members =
      Split(ReadFile(groups.front() + "/cgroup.procs").value_or(""), "\n");
  std::vector<std::string> processes = test::ProcessesOf(id);
  std::erase_if(processes, [&](const std::string& pid) {
    return std::ranges::find(before, pid) != before.end();
  });
  const auto pids_of = [](const std::string& process) {
    std::error_code error;
    return std::filesystem::read_symlink(fmt::format("/proc/{}/ns/pid", process), error).string();
  };
  const std::string own_pids = pids_of("self");
  const auto on_the_host = std::ranges::count_if(
      processes, [&](const std::string& pid) { return pids_of(pid) == own_pids; });
  ASSERT_OK(holder.KillTree());
  std::ignore = holder.Wait(kCtx);

  // The cut of the output, the launcher and some carriers are on the host.
  EXPECT_GT(on_the_host, 3) << Join(processes, " ");
  EXPECT_LE(processes.size(), 16U) << Join(processes, " ");
  for (const std::string& pid : processes) {
    EXPECT_NE(std::ranges::find(members, pid), members.end()) << pid << " is not of the group";
  }
  EXPECT_TRUE(NoneOfOurGroupsLeft());
}

TEST(ResourceGroup, RemovesAGroupThatWasStillBusyWhenLetGoOnceItsLastProcessHasGone) {
  RequireGroups();
  Project project("lingering");
  Process lingering = MUST(Process::Start({.program = "sleep", .args = {"60"}}));
  Process child = MUST(Process::Start(project.Confined("sleep 30")));
  const std::vector<std::string> groups = OurGroups();
  ASSERT_EQ(groups.size(), 1U);
  // A process that is slow to go after the last child has been reaped.
  ASSERT_OK(WriteFile(groups.front() + "/cgroup.procs", std::to_string(lingering.pid())));
  ASSERT_OK(child.KillTree());
  std::ignore = child.Wait(kCtx);
  EXPECT_EQ(OurGroups(), groups);
  ASSERT_OK(lingering.KillTree());
  std::ignore = lingering.Wait(kCtx);
  // Gone once it has gone, with no other group made meanwhile, or else when the next one is.
  EXPECT_TRUE(NoneOfOurGroupsLeft());
  const Project next("next");
  EXPECT_TRUE(os::Run(kCtx, next.Confined("true")).outcome.has_value());
  EXPECT_TRUE(NoneOfOurGroupsLeft());
}

// Spins `loops` processes on one CPU for a while, and prints the share of it that each had. Each
// leads a session of its own, which the scheduler may otherwise weigh as a group of its own.
std::string Spinners(int loops, int cpu) {
  return fmt::format(R"(python3 -c '
import os, time
os.sched_setaffinity(0, {{{1}}})
for _ in range({0}):
    if os.fork() == 0:
        os.setsid()
        start, cpu = time.monotonic(), time.process_time()
        while time.monotonic() - start < 2: pass
        print("share", (time.process_time() - cpu) / (time.monotonic() - start), flush=True)
        os._exit(0)
for _ in range({0}): os.wait()')",
                     loops, cpu);
}

double MeanShare(const std::string& out) {
  double total = 0;
  int count = 0;
  for (const std::string& line : Split(out, "\n")) {
    if (const auto share = TrimPrefix(line, "share "); share != line) {
      total += std::stod(std::string(share));
      ++count;
    }
  }
  return count == 0 ? 0 : total / count;
}

TEST(ResourceGroup, GivesEachProjectAnEqualShareOfTheCpuHoweverManyProcessesItRuns) {
  RequireGroups();
  const Project busy("busy");
  const Project other("other");
  cpu_set_t ours;
  ASSERT_EQ(sched_getaffinity(0, sizeof(ours), &ours), 0);
  int cpu = CPU_SETSIZE - 1;
  while (!CPU_ISSET(cpu, &ours)) --cpu;
  Process four = MUST(Process::Start(busy.Confined(Spinners(4, cpu))));
  const RunResult one = os::Run(kCtx.WithTimeout(30s), other.Confined(Spinners(1, cpu)));
  std::string four_out;
  std::ignore = four.Wait(kCtx.WithTimeout(30s),
                          {.on_stdout = [&](std::string_view piece) { four_out += piece; }});
  // One group beside the other: the one process has about as much as the four together, where
  // without groups it would have as much as each of them.
  EXPECT_GT(MeanShare(one.out.text), 2.5 * MeanShare(four_out)) << one.out.text << "\n" << four_out;
}

TEST(ResourceGroup, EndsTheProjectsChildrenPastTheBoundOfItsFolderUntilItHoldsLess) {
  RequireGroups();
  Project project("disk");
  project.max_disk = 32 * kMiB;

  // One file stops at the bound, and the answer says why: the folder's own block takes it past,
  // by less than the rounded figures show, so they come with their bytes.
  const RunResult one = os::Run(kCtx, project.Confined("dd if=/dev/zero of=big bs=1M count=64"));
  EXPECT_THAT(test::ErrorText(one.outcome),
              ContainsRegex("holds 32\\.0 MiB \\([0-9]+ bytes\\), past its bound of "
                            "32\\.0 MiB \\(33554432 bytes\\)"));
  EXPECT_LE(Stat(project.root.Path("project/big")).value().size, int64_t{32} << 20);

  // Until it holds less, nothing of the project starts there.
  const RunResult refused = os::Run(kCtx, project.Confined("echo ran >ran"));
  EXPECT_THAT(test::ErrorText(refused.outcome),
              HasSubstr("nothing starts there until it holds less"));
  EXPECT_FALSE(project.root.Exists("project/ran"));
  ASSERT_OK(Remove(project.root.Path("project/big")));
  EXPECT_TRUE(os::Run(kCtx, project.Confined("echo ran >ran")).outcome.has_value());
  ASSERT_OK(Remove(project.root.Path("project/ran")));

  // Files made about as fast as the folder is looked at while their child runs (which takes no
  // disk at once through fallocate) are seen before the next child starts, whatever was seen of
  // the folder before.
  std::ignore = os::Run(kCtx, project.Confined("dd if=/dev/zero of=a bs=4M count=5 2>/dev/null && "
                                               "dd if=/dev/zero of=b bs=4M count=5 2>/dev/null"));
  EXPECT_THAT(test::ErrorText(os::Run(kCtx, project.Confined("echo ran >ran")).outcome),
              HasSubstr("nothing starts there until it holds less"));
  EXPECT_FALSE(project.root.Exists("project/ran"));
  ASSERT_OK(Remove(project.root.Path("project/a")));
  std::ignore = Remove(project.root.Path("project/b"));  // where the watch ended its writer first

  // A file of several names takes its disk once.
  const RunResult linked = os::Run(
      kCtx, project.Confined("head -c 12582912 /dev/zero >a; ln a b; ln a c; sleep 1; echo slept"));
  EXPECT_TRUE(linked.outcome.has_value()) << test::ErrorText(linked.outcome);
  EXPECT_THAT(linked.out.text, HasSubstr("slept"));
  EXPECT_TRUE(os::Run(kCtx, project.Confined("true")).outcome.has_value());
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_OK(Remove(project.root.Path(std::string("project/") + name)));
  }

  // Many files, each below the bound, together past it: the watch ends the writer and whatever
  // else of the project runs.
  Process sleeper = MUST(Process::Start(project.Confined("sleep 60")));
  const RunResult many =
      os::Run(kCtx.WithTimeout(60s),
              project.Confined("for i in $(seq 100); do dd if=/dev/zero of=part$i bs=1M count=4 "
                               "2>/dev/null; done; echo wrote all"));
  EXPECT_THAT(test::ErrorText(many.outcome), HasSubstr("its programs were ended"));
  EXPECT_THAT(many.out.text, Not(HasSubstr("wrote all")));
  EXPECT_THAT(test::ErrorText(sleeper.Wait(kCtx.WithTimeout(10s)).outcome),
              HasSubstr("its programs were ended"));
  EXPECT_THAT(project.Reported(), HasSubstr("of project disk"));
  for (int i = 1; i <= 100; ++i) {
    std::ignore = Remove(project.root.Path(fmt::format("project/part{}", i)));
  }

  // Another folder that it may write is bounded alike.
  const std::string logs = (project.root.Write("logs/kept", "mine\n"), project.root.Path("logs"));
  Command elsewhere = project.Confined(fmt::format(
      "cd {}; for i in $(seq 100); do dd if=/dev/zero of=part$i bs=1M count=4 2>/dev/null; done; "
      "echo wrote all",
      logs));
  ConfinementOf(elsewhere)->writable = {{.source = logs}};
  const RunResult beside = os::Run(kCtx.WithTimeout(60s), elsewhere);
  EXPECT_THAT(test::ErrorText(beside.outcome), HasSubstr("its programs were ended"));
  EXPECT_THAT(beside.out.text, Not(HasSubstr("wrote all")));
  ASSERT_OK(RemoveAll(logs));

  // Files kept open, or mapped, after their names are gone take the disk as well: they count.
  for (const std::string_view script :
       {"for i in 1 2 3; do exec {fd}<>gone$i; rm gone$i; head -c 20971520 /dev/zero >&$fd; "
        "done; echo wrote all; sleep 30; echo slept",
        R"(python3 -c '
import ctypes, os, time
libc = ctypes.CDLL(None)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_long]
for i in range(3):
    f = os.open("gone", os.O_RDWR | os.O_CREAT)
    os.ftruncate(f, 20 << 20)
    at = libc.mmap(None, 20 << 20, 3, 1, f, 0)
    os.close(f)
    os.unlink("gone")
    ctypes.memset(at, 120, 20 << 20)
print("wrote all", flush=True)
time.sleep(30)
print("slept")')"}) {
    const RunResult unnamed = os::Run(kCtx.WithTimeout(60s), project.Confined(std::string(script)));
    EXPECT_THAT(test::ErrorText(unnamed.outcome), HasSubstr("its programs were ended"))
        << unnamed.out.text;
    EXPECT_THAT(unnamed.out.text, Not(HasSubstr("slept")));
  }
}

// A program in the midst of one call that writes many bytes (a file's bound of them) is frozen only
// once the call returns, so its writes are ended, not waited for: the folder is looked at and its
// programs ended while such calls go on.
TEST(ResourceGroup, EndsWritesPastTheBoundThatTheFreezeCannotStop) {
  RequireGroups();
  Project project("long-writes");
  project.max_disk = 64 * kMiB;
  // Each writes the bound in one call, from pages that take no memory until read.
  const RunResult run = os::Run(kCtx.WithTimeout(60s), project.Confined(R"(python3 -c '
import mmap, os
pages = mmap.mmap(-1, 64 << 20)
for n in range(16):
    if os.fork() == 0:
        os.write(os.open(f"part{n}", os.O_WRONLY | os.O_CREAT), pages)
        os._exit(0)
for n in range(16):
    os.wait()
print("wrote all")')"));
  EXPECT_THAT(test::ErrorText(run.outcome), HasSubstr("its programs were ended"));
  EXPECT_THAT(run.out.text, Not(HasSubstr("wrote all")));
  uint64_t held = 0;
  for (int n = 0; n < 16; ++n) {
    const auto part = Stat(project.root.Path(fmt::format("project/part{}", n)));
    if (part) held += static_cast<uint64_t>(part->size);
  }
  RecordProperty("held_mib", std::to_string(held / kMiB));
  // All of them would write 1 GiB, 16 times the bound.
  EXPECT_LE(held, 4 * project.max_disk) << held / kMiB << " MiB";
}

// A child whose last write takes its folder past the bound, and which ends at once, may end before
// the watch has seen it: its answer says beside its good end that the folder is past its bound, and
// the next child is held to it. The write is read whole, where a freeze cuts a read short.
TEST(ResourceGroup, SaysBesideAGoodEndThatTheChildsLastWriteTookItsFolderPastTheBound) {
  RequireGroups();
  Project project("last-write");
  project.max_disk = 32 * kMiB;
  project.root.Write("project/base", std::string(31 * kMiB + kMiB / 2, 'x'));
  int ended_well = 0;
  int named = 0;
  for (int round = 0; round < 6; ++round) {
    const RunResult run = os::Run(
        kCtx,
        project.Confined("dd if=/dev/zero of=more bs=1M count=1 iflag=fullblock 2>/dev/null"));
    // Where the watch saw the write in time, it ended the child instead. What others free on the
    // same file system in the same milliseconds, as tests that run beside this one do, can hide
    // the write from the watch's reading, and so from the answer; never from the next child.
    const std::string answer = run.outcome ? run.note : test::ErrorText(run.outcome);
    if (answer.contains("past its bound of 32.0 MiB")) {
      ++named;
      if (run.outcome) {
        ++ended_well;
        EXPECT_THAT(run.note, HasSubstr("nothing starts there until it holds less")) << round;
      }
    } else {
      EXPECT_EQ(answer, "") << round;
    }
    const RunResult next = os::Run(kCtx, project.Confined("echo ran >ran"));
    EXPECT_THAT(test::ErrorText(next.outcome),
                HasSubstr("past its bound of 32.0 MiB: nothing starts there until it holds less"))
        << round;
    EXPECT_FALSE(project.root.Exists("project/ran"));
    ASSERT_OK(Remove(project.root.Path("project/more")));
  }
  RecordProperty("ended_well", std::to_string(ended_well));
  EXPECT_GE(named, 4);
  EXPECT_THAT(project.Reported(), HasSubstr("of project last-write"));

  // Well below the bound, the answer says nothing more.
  ASSERT_OK(Remove(project.root.Path("project/base")));
  const RunResult small =
      os::Run(kCtx, project.Confined("dd if=/dev/zero of=more bs=1M count=1 2>/dev/null"));
  EXPECT_TRUE(small.outcome.has_value()) << test::ErrorText(small.outcome);
  EXPECT_EQ(small.note, "");
}

// Whatever a project's programs make of its folder is counted: the entries as well as the bytes,
// however long the path to them, and a tree deeper than a look goes is held as past the bounds.
// Each ends the project's programs, refuses the next, and holds until the folder holds less.
TEST(ResourceGroup, BoundsTheEntriesOfAFolderAndAllThatLiesDeepInIt) {
  RequireGroups();
  Project project("entries");
  project.max_disk = 32 * kMiB;
  project.max_files = 1000;
  const struct {
    std::string_view script;
    std::string_view answer;
  } cases[] = {
      {"for i in $(seq 3000); do : >f$i; done; echo made all",
       "holds more than 1,000 files, folders and links, past its bound of 1,000"},
      {"name=$(printf 'd%.0s' {1..250}); for i in $(seq 20); do mkdir $name; cd $name; done; "
       "for i in 1 2; do head -c 20971520 /dev/zero >big$i; done; sleep 1; echo made all",
       "past its bound of 32.0 MiB"},
      {"for i in $(seq 600); do mkdir c; cd c; done; sleep 1; echo made all",
       "cannot be counted whole, so it is held as past its bounds: "},
  };
  for (const auto& [script, answer] : cases) {
    const RunResult run = os::Run(kCtx.WithTimeout(60s), project.Confined(std::string(script)));
    EXPECT_THAT(test::ErrorText(run.outcome), HasSubstr(answer)) << script;
    EXPECT_THAT(run.out.text, Not(HasSubstr("made all"))) << script;
    const RunResult refused = os::Run(kCtx, project.Confined("echo ran >ran"));
    EXPECT_THAT(test::ErrorText(refused.outcome), HasSubstr(answer)) << script;
    EXPECT_THAT(test::ErrorText(refused.outcome),
                HasSubstr("nothing starts there until it holds less"));
    EXPECT_FALSE(project.root.Exists("project/ran"));
    for (const FileInfo& entry : MUST(ReadDirectory(project.home))) {
      if (entry.name != "kept") {
        ASSERT_OK(RemoveAll(entry.path));
      }
    }
    EXPECT_TRUE(os::Run(kCtx, project.Confined("true")).outcome.has_value()) << script;
  }
  EXPECT_THAT(project.Reported(), HasSubstr("of project entries"));
}

// Names of one file take no file of the file system's, nor a block: made as fast as one call each
// makes them, where only the entries are bounded and the whole counts of the folder come seconds
// apart, they are seen as they are made, and end the command near the bound.
TEST(ResourceGroup, CountsEachNameOfAFileAsItIsMade) {
  RequireGroups();
  Project project("links");
  project.max_files = 1000;
  const RunResult run =
      os::Run(kCtx.WithTimeout(60s),
              project.Confined("python3 -c 'import os\nopen(\"f\", \"w\").close()\n"
                               "for i in range(5000): os.link(\"f\", f\"l{i}\")'; echo made all"));
  EXPECT_THAT(test::ErrorText(run.outcome),
              HasSubstr("holds more than 1,000 files, folders and links, past its bound of 1,000: "
                        "its programs were ended"));
  EXPECT_THAT(run.out.text, Not(HasSubstr("made all")));
  // By what is made in the few milliseconds before the programs are frozen: some hundreds of names,
  // near seven hundred on a host that runs the sanitized tests beside other builds, and never the
  // 5,000 that the command would make unchecked.
  EXPECT_LE(MUST(ReadDirectory(project.home)).size(), 2500U);
}

// A command that may free a folder past its bound runs there, but can only remove: nothing it
// runs writes a byte of a file, and whatever it adds to the folder ends it. Once the folder holds
// less, the next command runs as usual.
TEST(ResourceGroup, LetsACommandFreeAFolderPastItsBoundButWriteNothingThere) {
  RequireGroups();
  Project project("freeing");
  project.PutPastTheBound("project/big");
  project.root.Write("project/small", "small\n");
  // A file of holes, made while the folder was within its bound, whose blocks a write into its
  // size would take.
  project.root.Write("project/holes", "");
  std::filesystem::resize_file(project.root.Path("project/holes"), 8 * kMiB);
  const auto freeing = [&](std::string script) {
    Command command = project.Confined(std::move(script));
    ConfinementOf(command)->may_free_past_bound = true;
    return os::Run(kCtx.WithTimeout(60s), command);
  };
  // Without leave to free it, nothing starts there.
  EXPECT_THAT(test::ErrorText(os::Run(kCtx, project.Confined("true")).outcome),
              HasSubstr("nothing starts there until it holds less"));

  // Each way of writing fails, and the files stay as they were.
  const RunResult writes = freeing(
      "for write in 'echo more >>small' 'truncate -s 8M small' "
      "'head -c 1M /dev/zero >new' 'cp small copy' 'dd if=/dev/zero of=small bs=1k count=1 "
      "seek=4 conv=notrunc' 'python3 -c \"import mmap,os; "
      "m=mmap.mmap(os.open(\\\"holes\\\",os.O_RDWR),0); m[:]=bytes([121])*len(m); m.flush()\"'; "
      "do (eval \"$write\") 2>/dev/null && echo \"wrote: $write\"; done; echo tried");
  EXPECT_TRUE(writes.outcome.has_value()) << test::ErrorText(writes.outcome);
  EXPECT_THAT(writes.out.text, HasSubstr("tried"));
  EXPECT_THAT(writes.out.text, Not(HasSubstr("wrote:")));
  EXPECT_THAT(writes.note, HasSubstr("holds 40.0 MiB, past its bound of 32.0 MiB: until it holds "
                                     "less, a command there may only remove files"));
  EXPECT_EQ(ReadFile(project.root.Path("project/small")).value_or(""), "small\n");
  EXPECT_EQ(Stat(project.root.Path("project/holes")).value_or(FileInfo{}).allocated, 0);
  for (const char* name : {"project/new", "project/copy"}) {
    EXPECT_EQ(Stat(project.root.Path(name)).value_or(FileInfo{}).size, 0) << name;
  }

  // Folders take the disk's blocks: making them, a few at a time, ends the command once they take
  // more than a little of the disk (a thirty-second of the bound).
  const RunResult folders =
      freeing("for i in $(seq 100); do mkdir d$i-{1..20}; sleep 0.05; done; echo made all");
  EXPECT_THAT(test::ErrorText(folders.outcome), HasSubstr("its programs were ended"));
  EXPECT_THAT(folders.out.text, Not(HasSubstr("made all")));

  // Removing is what it may do, and says still that the folder was past its bound.
  const RunResult freed = freeing("rm -rf big d* new copy holes && echo freed");
  EXPECT_TRUE(freed.outcome.has_value()) << test::ErrorText(freed.outcome);
  EXPECT_THAT(freed.out.text, HasSubstr("freed"));
  EXPECT_THAT(freed.note, HasSubstr("past its bound"));
  EXPECT_FALSE(project.root.Exists("project/big"));

  // The next command runs as usual, and writes.
  const RunResult next = freeing("echo ran >ran && cat ran");
  EXPECT_TRUE(next.outcome.has_value()) << test::ErrorText(next.outcome);
  EXPECT_THAT(next.out.text, HasSubstr("ran"));
  EXPECT_EQ(next.note, "");
}

// A folder past both its bounds is counted only up to the bound of its entries, so that each look
// counts the bytes of whatever part comes first: a command that removes that part first, and so
// brings the bytes that lie further on into the count, only frees the folder and runs to its end.
// Its answer says whether the folder holds less than its bounds now.
TEST(ResourceGroup, LetsACommandFreeAFolderPastBothBoundsToItsEnd) {
  RequireGroups();
  Project project("freeing-both");
  project.max_disk = 32 * kMiB;
  project.max_files = 1000;
  // The small files come first in any count, since it lists a folder before it enters the folders
  // below it; the bytes lie below.
  for (int i = 0; i < 3000; ++i) project.root.Write(fmt::format("project/f{}", i), "");
  for (int i = 0; i < 10; ++i) {
    project.root.Write(fmt::format("project/deep/big{}", i), std::string(4 * kMiB, 'x'));
  }
  const auto freeing = [&](std::string script) {
    Command command = project.Confined(std::move(script));
    ConfinementOf(command)->may_free_past_bound = true;
    return os::Run(kCtx.WithTimeout(60s), command);
  };
  // Half of what holds it past its bounds: still past them.
  const RunResult some = freeing("rm -rf f1* && echo removed");
  EXPECT_TRUE(some.outcome.has_value()) << test::ErrorText(some.outcome);
  EXPECT_THAT(some.out.text, HasSubstr("removed"));
  EXPECT_THAT(some.note, HasSubstr("it is still past them, and a command there may still only "
                                   "remove files"));
  // The rest, a few at a time, so that the folder is looked at between them.
  const RunResult freed =
      freeing("for i in $(seq 0 9); do rm -f f$i*; sleep 0.05; done; rm -rf deep && echo freed");
  EXPECT_TRUE(freed.outcome.has_value()) << test::ErrorText(freed.outcome);
  EXPECT_THAT(freed.out.text, HasSubstr("freed"));
  EXPECT_THAT(freed.note, HasSubstr("past its bound of 1,000: until it holds less"));
  EXPECT_THAT(freed.note,
              HasSubstr(fmt::format("the folder {} of project freeing-both now holds less than its "
                                    "bounds, and commands run there as before",
                                    Quote(project.home))));
  const RunResult next = os::Run(kCtx, project.Confined("echo ran >ran && cat ran"));
  EXPECT_TRUE(next.outcome.has_value()) << test::ErrorText(next.outcome);
  EXPECT_EQ(next.note, "");
}

// The little that a command which frees a folder past its bound may let it grow by is had once
// while the folder stays past it, not once for each such command: commands that each add less than
// that, one after another, cannot fill it without limit.
TEST(ResourceGroup, LetsCommandsThatFreeAFolderGrowItByTheMarginOnlyOnceTogether) {
  RequireGroups();
  Project project("freeing-rounds");
  project.PutPastTheBound("project/big");
  const auto freeing = [&](std::string script) {
    Command command = project.Confined(std::move(script));
    ConfinementOf(command)->may_free_past_bound = true;
    return os::Run(kCtx.WithTimeout(60s), command);
  };
  const Folder folder = MUST(Folder::Hold(project.home));
  // Each round makes 0.8 MiB of folders, less than a thirty-second of the bound (1 MiB), a few at a
  // time.
  int ended = 0;
  for (int round = 0; round < 8; ++round) {
    const RunResult made = freeing(fmt::format(
        "for i in $(seq 50); do mkdir r{}-$i-{{1..4}}; sleep 0.005; done && echo made", round));
    if (!made.outcome) {
      EXPECT_THAT(test::ErrorText(made.outcome), HasSubstr("its programs were ended"));
      ++ended;
    }
  }
  EXPECT_GT(ended, 0);
  const Holding held = MUST(folder.Count());
  EXPECT_LE(held.bytes, 42 * kMiB) << held.bytes / kMiB << " MiB";

  // What it may do still: remove.
  const RunResult freed = freeing("rm -rf big r* && echo freed");
  EXPECT_TRUE(freed.outcome.has_value()) << test::ErrorText(freed.outcome);
  EXPECT_THAT(freed.out.text, HasSubstr("freed"));
}

ResourceGroup::Kept Keeping(uint64_t bytes) {
  return [bytes]() -> Result<uint64_t> { return bytes; };
}

// What the engine writes into a project's folder itself is held to the same bounds as what the
// project's programs write there, one write at a time.
TEST(ResourceGroup, GivesTheEnginesOwnWritesRoomOnlyWithinTheFoldersBounds) {
  Project project("room");
  project.max_disk = 32 * kMiB;
  project.max_files = 10;
  const Confinement confinement = *ConfinementOf(project.Confined("true"));
  const Folder folder = MUST(Folder::Hold(project.home));
  {
    const auto room = ResourceGroup::RoomFor(confinement, folder, 20 * kMiB, 1);
    ASSERT_OK(room);
    project.root.Write("project/a", std::string(20 * kMiB, 'a'));
  }
  EXPECT_THAT(test::ErrorText(ResourceGroup::RoomFor(confinement, folder, 20 * kMiB, 1)),
              HasSubstr("holds 20.0 MiB, and 20.0 MiB more would take it past its bound of "
                        "32.0 MiB: nothing was written"));
  // What would reach the bound to the rounded figure, and pass it by the folder's own block, says
  // so in bytes.
  EXPECT_THAT(test::ErrorText(ResourceGroup::RoomFor(confinement, folder, 12 * kMiB, 1)),
              ContainsRegex("holds 20\\.0 MiB \\([0-9]+ bytes\\), and 12\\.0 MiB "
                            "\\(12582912 bytes\\) more would take it past its bound of 32\\.0 "
                            "MiB \\(33554432 bytes\\): nothing was written"));
  EXPECT_THAT(test::ErrorText(ResourceGroup::RoomFor(confinement, folder, 0, 9)),
              HasSubstr("holds 2 files, folders and links, and 9 more would take it past its "
                        "bound of 10"));
  // What is kept out of the children's view is not theirs, nor counted for the engine.
  project.root.Write("project/other/big", std::string(20 * kMiB, 'b'));
  Confinement narrow = confinement;
  narrow.hidden = {project.root.Path("project/other")};
  EXPECT_OK(ResourceGroup::RoomFor(narrow, folder, 10 * kMiB, 1));
  EXPECT_FALSE(ResourceGroup::RoomFor(confinement, folder, 10 * kMiB, 1).has_value());
  ASSERT_OK(RemoveAll(project.root.Path("project/other")));

  // What the engine keeps for the children elsewhere counts with the folder, and the answer names
  // the setting, with each part.
  EXPECT_OK(ResourceGroup::RoomToKeep(confinement, folder, Keeping(5 * kMiB), 5 * kMiB,
                                      "agent.max_disk"));
  EXPECT_THAT(
      test::ErrorText(ResourceGroup::RoomToKeep(confinement, folder, Keeping(8 * kMiB), 5 * kMiB,
                                                "agent.max_disk")),
      HasSubstr("holds 20.0 MiB and 8.0 MiB more is kept for it elsewhere, and 5.0 MiB more "
                "would take them past `agent.max_disk` (32.0 MiB): nothing was written"));

  // While one write holds its room, another one waits for it, so that two that each fit cannot
  // pass the bound together.
  std::optional<ResourceGroup::Room> first(
      MUST(ResourceGroup::RoomFor(confinement, folder, kMiB, 1)));
  std::atomic<bool> second_had_room = false;
  std::thread second(
      [&] { second_had_room = ResourceGroup::RoomFor(confinement, folder, kMiB, 1).has_value(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_had_room);
  first.reset();
  second.join();
  EXPECT_TRUE(second_had_room);
  // And a store beside the folder takes the same turns.
  second_had_room = false;
  first.emplace(
      MUST(ResourceGroup::RoomToKeep(confinement, folder, Keeping(0), kMiB, "agent.max_disk")));
  std::thread third(
      [&] { second_had_room = ResourceGroup::RoomFor(confinement, folder, kMiB, 1).has_value(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_had_room);
  first.reset();
  third.join();
  EXPECT_TRUE(second_had_room);
}

// Stores asked for at once are weighed one after another: what is kept elsewhere is counted with
// the room held, so what one store keeps before it lets its room go is counted for the next.
TEST(ResourceGroup, WeighsStoresAskedForAtOnceOneAfterAnother) {
  Project project("stores");
  project.max_disk = 32 * kMiB;
  const Confinement confinement = *ConfinementOf(project.Confined("true"));
  const Folder folder = MUST(Folder::Hold(project.home));
  std::atomic<uint64_t> kept = 0;
  std::atomic<int> stored = 0;
  std::atomic<int> refused = 0;
  {
    std::vector<std::jthread> stores;
    for (int i = 0; i < 16; ++i) {
      stores.emplace_back([&] {
        const auto room = ResourceGroup::RoomToKeep(
            confinement, folder, [&]() -> Result<uint64_t> { return kept.load(); }, 5 * kMiB,
            "agent.max_disk");
        if (!room) {
          if (test::ErrorText(room).find("past `agent.max_disk` (32.0 MiB)") != std::string::npos)
            ++refused;
          return;
        }
        std::this_thread::sleep_for(2ms);  // the store being written
        kept += 5 * kMiB;
        ++stored;
      });
    }
  }
  EXPECT_EQ(stored, 6);
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(kept, 30 * kMiB);

  // What cannot be counted is no room, and says why.
  EXPECT_THAT(test::ErrorText(ResourceGroup::RoomToKeep(
                  confinement, folder, []() -> Result<uint64_t> { return Error("rows unread"); },
                  kMiB, "agent.max_disk")),
              HasSubstr("rows unread"));
}

// Whether the process has ended, reaped or not.
bool Ended(int pid) {
  const std::string stat = ReadFile(fmt::format("/proc/{}/stat", pid)).value_or("");
  return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

// A folder of many files takes a while to walk. A child that ends well, where the watch knows the
// folder to be below its bound, costs no count of it; and the last child's end lets its group go at
// once, rather than after the watch's look at the folder has ended.
TEST(ResourceGroup, EndsAChildInAFolderOfManyFilesWithoutCountingItOrWaitingForTheWatchsLook) {
  RequireGroups();
  Project project("many");
  project.max_disk = uint64_t{1} << 30;
  for (int folder = 0; folder < 30; ++folder) {
    for (int file = 0; file < 1000; ++file) {
      project.root.Write(fmt::format("project/{}/{}", folder, file), "");
    }
  }
  const Command command = project.Confined("true");
  auto group = ResourceGroup::Of(*ConfinementOf(command));
  ASSERT_OK(group);
  auto folder = Folder::Hold(project.home);
  ASSERT_OK(folder);
  // Nothing is known of the folder yet, so the child is admitted once it has been walked; then
  // the watch looks at it again.
  const auto admitted = std::chrono::steady_clock::now();
  auto member =
      ResourceGroup::Admit(std::move(*group), {std::make_shared<const Folder>(std::move(*folder))});
  ASSERT_OK(member);
  const auto walk = std::chrono::steady_clock::now() - admitted;
  const auto answering = std::chrono::steady_clock::now();
  EXPECT_EQ((*member)->LeftPast(), std::nullopt);
  const auto answered = std::chrono::steady_clock::now() - answering;
  EXPECT_LT(answered * 5, walk) << "a walk took "
                                << std::chrono::duration<double, std::milli>(walk).count()
                                << " ms, the answer of a good end "
                                << std::chrono::duration<double, std::milli>(answered).count()
                                << " ms";
  std::this_thread::sleep_for(walk / 10);  // for the watch to begin its look
  const auto ending = std::chrono::steady_clock::now();
  member->reset();
  const auto ended = std::chrono::steady_clock::now() - ending;
  EXPECT_LT(ended * 3, walk) << "a walk took "
                             << std::chrono::duration<double, std::milli>(walk).count()
                             << " ms, letting the group go "
                             << std::chrono::duration<double, std::milli>(ended).count() << " ms";
}

// The bytes that the files below `folder` take of the disk, as a walk of the test's own counts
// them.
uint64_t Taken(const std::string& folder) {
  uint64_t bytes = 0;
  std::ignore = Walk(folder, [&](const FileInfo& entry) {
    bytes += static_cast<uint64_t>(std::max<int64_t>(entry.allocated, 0));
    return WalkStep::kContinue;
  });
  return bytes;
}

// The MiB that the end of the watch's report says that the folder held.
double ReportedMiB(const std::string& report) {
  const auto at = report.find(" holds ");
  if (at == std::string::npos) return -1;
  const std::string figure = report.substr(at + 7);
  const double number = std::stod(figure);
  return figure.find(" GiB") < figure.find(',') ? number * 1024 : number;
}

// The other calls that write many bytes in one, from 16 processes or threads, are ended as that
// one is.
TEST(ResourceGroup, EndsEachKindOfLongWritePastTheBound) {
  RequireGroups();
  for (const std::string_view kind : {"sendfile", "copy_file_range", "mapping", "threads"}) {
    SCOPED_TRACE(kind);
    Project project(fmt::format("long-{}", kind.substr(0, 4)));
    project.max_disk = 64 * kMiB;
    // The source has no blocks of its own: it reads as zeros.
    const RunResult run =
        os::Run(kCtx.WithTimeout(60s), project.Confined(fmt::format(R"(python3 -c '
import mmap, os, threading
kind = "{}"
source = os.open("source", os.O_RDWR | os.O_CREAT)
os.ftruncate(source, 64 << 20)
def write(n):
    out = os.open(f"part{{n}}", os.O_WRONLY | os.O_CREAT)
    if kind == "sendfile":
        os.sendfile(out, source, 0, 64 << 20)
    elif kind == "copy_file_range":
        os.copy_file_range(source, out, 64 << 20, 0)
    else:
        os.write(out, mmap.mmap(source, 64 << 20, prot=mmap.PROT_READ))
if kind == "threads":
    threads = [threading.Thread(target=write, args=(n,)) for n in range(16)]
    [thread.start() for thread in threads]
    [thread.join() for thread in threads]
else:
    for n in range(16):
        if os.fork() == 0:
            write(n)
            os._exit(0)
    for n in range(16):
        os.wait()
print("wrote all")')",
                                                                    kind)));
    const uint64_t held = Taken(project.home);
    RecordProperty(fmt::format("held_mib_{}", kind), std::to_string(held / kMiB));
    if (run.outcome) {
      // Another's writes on the same file system can freeze the group while its folder is below
      // the bound, and the freeze cuts such a call short, as a signal does; the script writes no
      // more, and may end well: then only below the bound.
      EXPECT_LE(held, project.max_disk) << held / kMiB << " MiB; " << run.out.text;
    } else {
      EXPECT_THAT(test::ErrorText(run.outcome), HasSubstr("its programs were ended"));
      EXPECT_THAT(run.out.text, Not(HasSubstr("wrote all")));
    }
    // All of them would write 1 GiB, 16 times the bound, were the end to wait for their calls; 16
    // writers at full speed write some hundred MiB in the milliseconds from the reading to the end.
    EXPECT_LE(held, 8 * project.max_disk) << held / kMiB << " MiB";
  }
}

// Writers at full speed in a folder of many files, whose walk takes a while: the group is frozen
// as soon as the folder may have passed its bound, so that what the watch saw as it decided is
// what the folder holds once its writers are gone.
TEST(ResourceGroup, FreezesTheGroupBeforeEndingItSoThatNothingIsWrittenAfterTheDecision) {
  RequireGroups();
  Project project("frozen");
  project.max_disk = 256 * kMiB;
  for (int file = 0; file < 20000; ++file) {
    project.root.Write(fmt::format("project/many/{}/{}", file / 1000, file), "");
  }
  const RunResult run = os::Run(
      kCtx.WithTimeout(120s),
      project.Confined("for i in 1 2 3 4 5 6 7 8; do dd if=/dev/zero of=part$i bs=1M count=96 "
                       "2>/dev/null & done; wait; echo wrote all"));
  EXPECT_THAT(test::ErrorText(run.outcome), HasSubstr("its programs were ended"));
  EXPECT_THAT(run.out.text, Not(HasSubstr("wrote all")));
  const double reported = ReportedMiB(project.Reported());
  ASSERT_GT(reported, 256.0) << project.Reported();
  const double taken = static_cast<double>(Taken(project.home)) / kMiB;
  fmt::print("seen as it was ended: {:.1f} MiB; held after: {:.1f} MiB, against 256 MiB\n",
             reported, taken);
  // A write under way when the group froze still ends, and each of the 8 writers may be in one of
  // 1 MiB.
  EXPECT_LE(taken, reported + 8 * 1.0 + 1.0) << project.Reported();
  // Short of the 768 MiB they would have written, though a slower watch (a sanitizer's, or one on
  // a busy host, whose walk of the many files takes longer) lets more pass before it decides: on
  // a host loaded about threefold by a sanitized build's tests, some 590 MiB.
  EXPECT_LE(taken, 768.0 - 8 * 8.0) << project.Reported();
}

// The threads of this process that run ahead of ordinary ones, and whose threads and children do
// not.
std::vector<pid_t> ThreadsAhead() {
  std::vector<pid_t> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (sched_getscheduler(tid) == (SCHED_FIFO | SCHED_RESET_ON_FORK)) threads.push_back(tid);
  }
  return threads;
}

// A busy host does not delay the reading that freezes a project's writers: the watch's sentry runs
// ahead of every ordinary thread, and so sleeps between its readings, while none of the project's
// programs takes its policy. The watch itself is ordinary but while it takes up an alarm.
TEST(ResourceGroup, ItsSentryRunsAheadOfTheProjectsProgramsAndSleepsBetweenReadings) {
  RequireGroups();
  ASSERT_THAT(ThreadsAhead(), ::testing::IsEmpty());
  Project project("ahead");
  project.max_disk = 256 * kMiB;
  std::string out;
  {
    Process child = MUST(Process::Start(project.Confined(
        "sleep 2; grep '^policy' /proc/self/sched; sh -c \"grep '^policy' /proc/self/sched\"")));
    std::vector<pid_t> ahead;
    ASSERT_TRUE(test::Eventually([&] { return !(ahead = ThreadsAhead()).empty(); }));
    EXPECT_EQ(ahead.size(), 1U);
    // What they have spent on a CPU, in nanoseconds.
    const auto spent = [&] {
      uint64_t sum = 0;
      for (const pid_t thread : ahead) {
        sum += std::stoull(
            ReadFile(fmt::format("/proc/self/task/{}/schedstat", thread)).value_or("0"));
      }
      return sum;
    };
    const uint64_t spent_before = spent();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    const double share = static_cast<double>(spent() - spent_before) /
                         static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
    // Some hundreds of short readings a second, which a sanitizer makes slow; one that never
    // slept would take a whole CPU.
    EXPECT_LT(share, 0.5);
    const auto waited = child.Wait(kCtx.WithTimeout(30s),
                                   {.on_stdout = [&](std::string_view piece) { out += piece; }});
    ASSERT_TRUE(waited.outcome.has_value()) << test::ErrorText(waited.outcome) << out;
  }
  const std::vector<std::string> policies = Split(Trim(out), "\n");
  ASSERT_EQ(policies.size(), 2U) << out;
  for (const std::string& line : policies) {
    EXPECT_TRUE(line.starts_with("policy") && line.ends_with(" 0")) << out;  // SCHED_OTHER
  }
  // Once the group has gone, its sentry has too.
  EXPECT_TRUE(test::Eventually([] { return ThreadsAhead().empty(); }));
}

// The watch's thread, which starts just after its sentry.
pid_t WatchAfter(pid_t sentry) {
  pid_t watch = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (tid > sentry && (watch == 0 || tid < watch)) watch = tid;
  }
  return watch;
}

// What a thread spent on a CPU while it ran ahead of ordinary threads, watched every millisecond
// for `span`: in all, and in its longest spell ahead, in nanoseconds.
struct SpentAhead {
  uint64_t all = 0;
  uint64_t longest = 0;
  bool seen = false;  // ahead at any look
};
SpentAhead WatchAhead(pid_t thread, std::chrono::milliseconds span) {
  const auto run = [&] {
    return std::stoull(ReadFile(fmt::format("/proc/self/task/{}/schedstat", thread)).value_or("0"));
  };
  const auto ahead = [&] {
    return (sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
  };
  SpentAhead spent;
  uint64_t spell = 0;
  uint64_t before = run();
  bool was_ahead = ahead();
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
    const uint64_t now = run();
    const bool is_ahead = ahead();
    spent.seen = spent.seen || is_ahead;
    if (was_ahead && is_ahead) {
      spent.all += now - before;
      spell += now - before;
      spent.longest = std::max(spent.longest, spell);
    } else {
      spell = 0;
    }
    before = now;
    was_ahead = is_ahead;
  }
  return spent;
}

// Alarms over and over in a folder whose look takes a while, raised by the project's own writes
// of one call each (which the freeze cannot stop) or by another's writes on the same file system
// while the project's programs sleep: the watch runs ahead of others only for short spells and a
// small share of the time, and not at all where the whole group froze.
TEST(ResourceGroup, ItsWatchTakesACpuFromOthersOnlyBrieflyHoweverOftenAlarmed) {
  RequireGroups();
  const struct {
    std::string_view writer;
    double most_share;
  } cases[] = {{"project", 0.15}, {"another", 0.03}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.writer);
    Project project(fmt::format("alarms-{}", one.writer));
    project.max_disk = 256 * kMiB;
    for (int file = 0; file < 19000; ++file) {
      project.root.Write(fmt::format("project/many/{}/{}", file / 1000, file), "");
    }
    project.root.Write("project/held", std::string(150 * kMiB, 'x'));
    const bool own = one.writer == "project";
    std::jthread another([&](const std::stop_token& stop) {
      const std::string chunk(64 * kMiB, 'y');
      while (!own && !stop.stop_requested()) {
        project.root.Write("another", chunk);
        std::ignore = Remove(project.root.Path("another"));
      }
    });
    // Each write rises by 64 MiB, and two since a look take the folder past the bound.
    Process child = MUST(Process::Start(project.Confined(own ? R"(python3 -c '
import mmap, os, time
pages = mmap.mmap(-1, 64 << 20)
end = time.time() + 45
while time.time() < end and not os.path.exists("enough"):
    fd = os.open("churn", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.write(fd, pages)
    os.close(fd)
    os.unlink("churn")
print("done")')"
                                                             : "sleep 5; echo done")));
    std::vector<pid_t> ahead;
    ASSERT_TRUE(test::Eventually([&] { return !(ahead = ThreadsAhead()).empty(); }));
    const pid_t watch = WatchAfter(std::ranges::min(ahead));
    std::this_thread::sleep_for(1s);
    const auto start = std::chrono::steady_clock::now();
    SpentAhead spent = WatchAhead(watch, 3s);
    // On a loaded host a short spell ahead can fall between two looks: while the project churns
    // on, watch a little longer for one.
    for (int more = 0; own && !spent.seen && more < 15; ++more) {
      const SpentAhead later = WatchAhead(watch, 2s);
      spent.all += later.all;
      spent.longest = std::max(spent.longest, later.longest);
      spent.seen = later.seen;
    }
    const double share =
        static_cast<double>(spent.all) /
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    another.request_stop();
    project.root.Write("project/enough", "");
    ExpectEndsWellSaying(child, "done");
    fmt::print("{} writing: the watch ahead {:.1f}% of the time, at most {:.1f} ms at once\n",
               one.writer, 100 * share, static_cast<double>(spent.longest) / 1e6);
    // Without a bound, some counts take a whole CPU from others for more than half of the time.
    EXPECT_LT(share, one.most_share);
    // Its longest spell, as the host's clock tick counts it.
    EXPECT_LT(spent.longest, uint64_t{40'000'000});
    // It was ahead for the alarms that its own writes raised, which a freeze cannot stop.
    if (own) {
      EXPECT_TRUE(spent.seen);
    }
  }
}
// The folder that freezes our group, where one can: the group's own in the first version's
// freezer, or in the unified hierarchy.
std::optional<std::string> OurFreezingGroup() {
  const Hierarchies& hierarchies = HierarchiesOnce();
  const std::string& parent =
      hierarchies.kind == Hierarchies::Kind::kUnified ? hierarchies.memory : hierarchies.freezer;
  if (parent.empty()) return std::nullopt;
  const std::string prefix = fmt::format("{}{}-", kGroupPrefix, getpid());
  for (const FileInfo& entry : ReadDirectory(parent).value_or(std::vector<FileInfo>())) {
    if (entry.name.starts_with(prefix)) return entry.path;
  }
  return std::nullopt;
}

TEST(ResourceGroup, EndsTheProcessesOfAFrozenGroupAndThawsOneThatIsBelowItsBound) {
  RequireGroups();
  Project project("thawed");
  project.max_disk = 32 * kMiB;
  // Near its bound, beside another's writes on the same file system, which may pass the bound
  // together: looked at again, frozen, the folder is below it, and the child goes on.
  project.root.Write("project/near", std::string(28 * kMiB, 'x'));
  Process near = MUST(Process::Start(project.Confined("sleep 1; echo slept")));
  project.root.Write("elsewhere", std::string(64 * kMiB, 'x'));
  ExpectEndsWellSaying(near, "slept");
  EXPECT_EQ(project.Reported(), "");
  ASSERT_OK(Remove(project.root.Path("project/near")));

  // A group that something froze is ended all the same.
  Process child = MUST(Process::Start(project.Confined("sleep 60")));
  const auto freezer = OurFreezingGroup();
  ASSERT_TRUE(freezer) << "this host keeps no hierarchy that can freeze a group; the test needs "
                          "one, as CI's hosts have";
  ASSERT_TRUE(FreezeGroup(HierarchiesOnce().kind, *freezer, 5s));
  project.PutPastTheBound("project/big");
  EXPECT_THAT(test::ErrorText(child.Wait(kCtx.WithTimeout(10s)).outcome),
              HasSubstr("its programs were ended"));
}

TEST(ResourceGroup, EndsWhatJoinsTheGroupAfterItsChildrenWereEndedPastTheBound) {
  RequireGroups();
  Project project("late");
  project.max_disk = 32 * kMiB;
  Process child = MUST(Process::Start(project.Confined("sleep 30")));
  const std::vector<std::string> groups = OurGroups();
  ASSERT_EQ(groups.size(), 1U);
  project.PutPastTheBound("project/big");
  ASSERT_TRUE(test::Eventually([&] { return Ended(child.pid()); }, 10s));

  // A child admitted just before the end joins only after it, while the ended one is not reaped.
  Process late = MUST(Process::Start({.program = "sleep", .args = {"30"}}));
  ASSERT_OK(WriteFile(groups.front() + "/cgroup.procs", std::to_string(late.pid())));
  EXPECT_TRUE(test::Eventually([&] { return Ended(late.pid()); }, 5s));
  std::ignore = late.KillTree();
  std::ignore = late.Wait(kCtx);
  EXPECT_THAT(test::ErrorText(child.Wait(kCtx).outcome), HasSubstr("its programs were ended"));
  EXPECT_EQ(Split(project.Reported(), "\n").size(), 1U) << project.Reported();
}

TEST(ResourceGroup, LeavesOutOfEachFolderWhatTheChildrenThatStartThereAreKeptFrom) {
  RequireGroups();
  Project project("views");
  // Beside the project's folder, another's, past the bound, that a child of the project which
  // starts in the folder above both is kept from.
  project.PutPastTheBound("other/big");
  Command wide = project.Confined("sleep 2; echo slept");
  wide.dir = ConfinementOf(wide)->home = project.root.path();
  ConfinementOf(wide)->hidden = {project.root.Path("other")};
  Process above = MUST(Process::Start(wide));
  // Another child, that starts in its own folder, sees nothing of the other either.
  EXPECT_TRUE(os::Run(kCtx, project.Confined("sleep 1")).outcome.has_value());
  ExpectEndsWellSaying(above, "slept");
}

// Another's folder made in the project's while a child runs there, which it was not kept from at
// its start, is left out from then on: filled past the bound, it ends nobody of the project's.
TEST(ResourceGroup, LeavesOutAFolderThatBecameAnothersWhileAChildRuns) {
  RequireGroups();
  Project project("later");
  project.max_disk = 32 * kMiB;
  Process child = MUST(Process::Start(
      project.Confined("while [ ! -e go ]; do sleep 0.05; done; echo more >more; sleep 1;"
                       " echo more >>more; sleep 1; echo slept")));
  MUST(os::MakeDirectories(project.root.Path("project/later")));
  ResourceGroup::LeaveOut(project.root.Path("project/later"));
  project.root.Write("project/later/big", std::string(40 * kMiB, 'x'));
  project.root.Write("project/go", "");
  ExpectEndsWellSaying(child, "slept");
  EXPECT_EQ(project.Reported(), "");
}

TEST(ResourceGroup, RefusesAChildThatSeesMoreOfAFolderThanTheChildThatItWasLastSeenFor) {
  RequireGroups();
  Project project("seen");
  project.PutPastTheBound("project/other/big");
  // A child kept from the big file runs, and the folder is seen, without it, under the bound.
  Command narrow = project.Confined("sleep 1; echo slept");
  ConfinementOf(narrow)->hidden = {project.root.Path("project/other")};
  Process kept = MUST(Process::Start(narrow));

  // One that may write it finds the folder past the bound, whatever the other's view held.
  const RunResult wide = os::Run(kCtx, project.Confined("echo ran >ran"));
  EXPECT_THAT(test::ErrorText(wide.outcome), HasSubstr("nothing starts there until it holds less"));
  EXPECT_FALSE(project.root.Exists("project/ran"));

  // And being refused, it changes nothing of what the first one is watched by.
  ExpectEndsWellSaying(kept, "slept");
}

TEST(ResourceGroup, KeepsTheChildsDevShmToItsTmpSizeAndRefusesNewUserNamespaces) {
  const test::TempDir root;
  const std::string home = root.path();
  Command command{.program = "bash",
                  .args = {"-c",
                           "dd if=/dev/zero of=/dev/shm/big bs=1M count=16 2>/dev/null; du -m "
                           "/dev/shm/big; unshare -Ur true && echo 'in a namespace of its own'"},
                  .dir = home,
                  .combine_output = true,
                  .confinement = Confinement{
                      .home = home, .tmp_bytes = 4 * kMiB, .required_by = "test.confine"}};
  const RunResult run = os::Run(kCtx, command);
  EXPECT_THAT(run.out.text, HasSubstr("4\t/dev/shm/big"));
  EXPECT_THAT(run.out.text, Not(HasSubstr("in a namespace of its own")));
}

}  // namespace
}  // namespace loom::confine
