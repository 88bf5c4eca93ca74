#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <vector>

#include "base/confine/resource_group.h"
#include "base/confine/resource_group_posix.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace loom::confine {

using namespace os;
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::chrono::microseconds kFreezePause{1000};

// The numbers of the processes that the group's folder `members` lists, but for our own, should a
// thread of ours be there.
std::vector<pid_t> MembersOf(const std::string& members) {
  std::vector<pid_t> pids;
  for (const std::string& line :
       Split(ReadFile(JoinPath(members, "cgroup.procs")).value_or(""), "\n")) {
    const auto pid = ParseUint(Trim(line));
    if (pid && static_cast<pid_t>(*pid) != getpid()) pids.push_back(static_cast<pid_t>(*pid));
  }
  return pids;
}

}  // namespace

void EndGroup(Hierarchies::Kind kind, const std::string& members, const std::string& freezer) {
  if (members.empty()) return;
  // Frozen, they neither write nor fork while they are killed. One in the midst of a call of the
  // system is not waited for: the kill stops a write there. In the first version, frozen processes
  // die only once thawed; in the unified one, they die frozen.
  FreezeGroup(kind, freezer, milliseconds(0));
  // The unified hierarchy kills them all at once where the kernel can, those that fork meanwhile
  // among them; never where that would be ourselves.
  if (kind == Hierarchies::Kind::kUnified) {
    const std::vector<std::string> listed =
        Split(ReadFile(JoinPath(members, "cgroup.procs")).value_or(""), "\n");
    if (std::ranges::find(listed, std::to_string(getpid())) == listed.end()) {
      std::ignore = WriteValue(members, "cgroup.kill", "1");
    }
  }
  for (int round = 0; round < 50; ++round) {
    const std::vector<pid_t> left = MembersOf(members);
    for (const pid_t pid : left) kill(pid, SIGKILL);
    if (round == 0) ThawGroup(kind, freezer);
    if (left.empty()) return;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

bool FreezeGroup(Hierarchies::Kind kind, const std::string& freezer, milliseconds longest) {
  if (freezer.empty()) return false;
  const bool first = kind == Hierarchies::Kind::kFirst;
  if (!WriteValue(freezer, first ? "freezer.state" : "cgroup.freeze", first ? "FROZEN" : "1")) {
    return false;
  }
  // The first version's freezer tries again those not frozen yet each time that it is read.
  const auto until = steady_clock::now() + longest;
  for (auto pause = std::chrono::microseconds(20);; pause = std::min(pause * 2, kFreezePause)) {
    const std::string state =
        ReadFile(JoinPath(freezer, first ? "freezer.state" : "cgroup.events")).value_or("");
    if (first ? Trim(state) == "FROZEN" : state.contains("frozen 1")) return true;
    if (steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
  }
}

void ThawGroup(Hierarchies::Kind kind, const std::string& freezer) {
  if (freezer.empty()) return;
  const bool first = kind == Hierarchies::Kind::kFirst;
  std::ignore =
      WriteValue(freezer, first ? "freezer.state" : "cgroup.freeze", first ? "THAWED" : "0");
}

void ResourceGroup::EndAll() {
  if (folders_.empty()) return;
  EndGroup(HierarchiesOnce().kind, folders_.front(), freezer_);
}

bool ResourceGroup::Freeze(milliseconds longest) const {
  return FreezeGroup(HierarchiesOnce().kind, freezer_, longest);
}

void ResourceGroup::Thaw() const { ThawGroup(HierarchiesOnce().kind, freezer_); }

}  // namespace loom::confine
