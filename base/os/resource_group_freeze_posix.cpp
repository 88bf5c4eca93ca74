#include <csignal>
#include <thread>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/resource_group.h"
#include "base/os/resource_group_posix.h"

namespace loom::os {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::chrono::microseconds kFreezePause{1000};

}  // namespace

void ResourceGroup::EndAll() {
  if (folders_.empty()) return;
  const std::string procs = JoinPath(folders_.front(), "cgroup.procs");
  // Frozen, they neither write nor fork while they are killed one by one. One in the midst of a
  // call of the system is not waited for: the kill stops a write there. Frozen processes die only
  // once thawed.
  Freeze(milliseconds(0));
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    for (const std::string& line : Split(ReadFile(procs).value_or(""), "\n")) {
      const auto pid = ParseUint(Trim(line));
      // Never ourselves, should a thread of ours be there.
      if (!pid || static_cast<pid_t>(*pid) == getpid()) continue;
      kill(static_cast<pid_t>(*pid), SIGKILL);
      any = true;
    }
    if (round == 0) Thaw();
    if (!any) return;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

bool ResourceGroup::Freeze(milliseconds longest) const {
  if (freezer_.empty()) return false;
  const bool first = HierarchiesOnce().kind == Hierarchies::Kind::kFirst;
  if (!WriteValue(freezer_, first ? "freezer.state" : "cgroup.freeze", first ? "FROZEN" : "1")) {
    return false;
  }
  // The first version's freezer tries again those not frozen yet each time that it is read.
  const auto until = steady_clock::now() + longest;
  for (auto pause = std::chrono::microseconds(20);; pause = std::min(pause * 2, kFreezePause)) {
    const std::string state =
        ReadFile(JoinPath(freezer_, first ? "freezer.state" : "cgroup.events")).value_or("");
    if (first ? Trim(state) == "FROZEN" : state.contains("frozen 1")) return true;
    if (steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
  }
}

void ResourceGroup::Thaw() const {
  if (freezer_.empty()) return;
  const bool first = HierarchiesOnce().kind == Hierarchies::Kind::kFirst;
  std::ignore =
      WriteValue(freezer_, first ? "freezer.state" : "cgroup.freeze", first ? "THAWED" : "0");
}

}  // namespace loom::os
