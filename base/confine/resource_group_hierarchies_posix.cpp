#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "base/confine/resource_group.h"
#include "base/confine/resource_group_posix.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/descriptor_posix.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/system_error.h"

namespace loom::confine {

using namespace os;
namespace {

bool HasWord(std::string_view list, std::string_view word, std::string_view separator) {
  return std::ranges::any_of(Split(list, separator),
                             [&](const std::string& item) { return Trim(item) == word; });
}

// Our own group in the hierarchy that keeps `controller` ("" for the unified one), from
// /proc/self/cgroup, whose lines read "4:memory:/path" and "0::/path".
std::optional<std::string> OwnGroup(std::string_view table, std::string_view controller) {
  for (const std::string& line : Split(table, "\n")) {
    const auto first = SplitOnce(line, ":");
    if (!first) continue;
    const auto second = SplitOnce(first->second, ":");
    if (!second) continue;
    const bool unified = first->first == "0" && second->first.empty();
    if (controller.empty() ? unified : HasWord(second->first, controller, ",")) {
      return std::string(second->second);
    }
  }
  return std::nullopt;
}

// The mount point of a hierarchy of type `type` that keeps `controller` (any for ""), from
// /proc/self/mountinfo, whose lines read "36 25 0:31 / /sys/fs/cgroup/memory rw,... - cgroup cgroup
// rw,memory".
std::optional<std::string> MountOf(std::string_view mounts, std::string_view type,
                                   std::string_view controller) {
  for (const std::string& line : Split(mounts, "\n")) {
    const auto halves = SplitOnce(line, " - ");
    if (!halves) continue;
    const std::vector<std::string> before = Split(halves->first, " ");
    const std::vector<std::string> after = Split(halves->second, " ");
    if (before.size() < 5 || after.size() < 3 || after[0] != type) continue;
    if (!controller.empty() && !HasWord(after[2], controller, ",")) continue;
    return before[4];
  }
  return std::nullopt;
}

// Our own group's folder in the hierarchy of the first version that keeps `controller`, or in the
// unified one for "", from those two tables.
std::optional<std::string> OwnFolder(std::string_view table, std::string_view mounts,
                                     std::string_view controller) {
  const auto mount = MountOf(mounts, controller.empty() ? "cgroup2" : "cgroup", controller);
  const auto group = OwnGroup(table, controller);
  if (!mount || !group) return std::nullopt;
  return JoinPath(*mount, TrimPrefix(*group, "/"));
}

bool Writable(const std::string& folder) { return access(folder.c_str(), W_OK) == 0; }

// Removes the groups that earlier processes of ours left behind, empty by now. One that such a
// process froze and never thawed, as it ended in the midst of a look, is thawed, so that what is
// left in it runs again and may end.
void RemoveLeftOver(const std::string& parent) {
  for (const FileInfo& entry : ReadDirectory(parent).value_or(std::vector<FileInfo>())) {
    if (!entry.is_directory() || !entry.name.starts_with(kGroupPrefix)) continue;
    const auto owner = SplitOnce(std::string_view(entry.name).substr(kGroupPrefix.size()), "-");
    const auto pid = owner ? ParseUint(owner->first) : std::nullopt;
    if (!pid || (kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH)) continue;
    if (rmdir(entry.path.c_str()) != 0 && errno == EBUSY) {
      std::ignore = WriteValue(entry.path, "freezer.state", "THAWED");
      std::ignore = WriteValue(entry.path, "cgroup.freeze", "0");
    }
  }
}

Hierarchies FindHierarchies() {
  Hierarchies found;
  const std::string table = ReadFile("/proc/self/cgroup").value_or("");
  const std::string mounts = ReadFile("/proc/self/mountinfo").value_or("");
  if (const auto unified = OwnFolder(table, mounts, "")) {
    const std::string& own = *unified;
    const std::string controllers = ReadFile(JoinPath(own, "cgroup.controllers")).value_or("");
    // Our children may have the controllers only where our own group passes them on, which a
    // group other than the root may not while it holds processes (ourselves).
    if (HasWord(controllers, "memory", " ") && Writable(own) &&
        WriteValue(own, "cgroup.subtree_control",
                   HasWord(controllers, "cpu", " ") ? "+memory +cpu" : "+memory")) {
      found.kind = Hierarchies::Kind::kUnified;
      found.memory = own;
      if (HasWord(controllers, "cpu", " ")) found.cpu = own;
      RemoveLeftOver(own);
      return found;
    }
  }
  if (const auto memory = OwnFolder(table, mounts, "memory")) {
    const std::string& own = *memory;
    if (Writable(own)) {
      found.kind = Hierarchies::Kind::kFirst;
      found.memory = own;
      RemoveLeftOver(own);
      // Our own group in the first version's hierarchy that keeps `controller`, where we may make
      // groups there, with what an earlier process of ours left there removed.
      const auto own_beside = [&](std::string_view controller) -> std::string {
        const auto folder = OwnFolder(table, mounts, controller);
        if (!folder || !Writable(*folder)) return "";
        RemoveLeftOver(*folder);
        return *folder;
      };
      found.cpu = own_beside("cpu");
      found.freezer = own_beside("freezer");
      return found;
    }
  }
  found.available = Error(
      geteuid() != 0
          ? "this process does not run as root, so it can make no control group"
          : "no control-group hierarchy here has the memory controller where this process may "
            "make groups");
  return found;
}

}  // namespace

Result<void> WriteValue(const std::string& folder, std::string_view file, std::string_view value) {
  const std::string path = JoinPath(folder, file);
  const Descriptor opened(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!opened.is_open()) return LastSystemError("open", path);
  if (write(opened.get(), value.data(), value.size()) != std::ssize(value)) {
    return LastSystemError("write", path);
  }
  return {};
}

std::optional<std::string> OwnGroupFolder(std::string_view controller) {
  return OwnFolder(ReadFile("/proc/self/cgroup").value_or(""),
                   ReadFile("/proc/self/mountinfo").value_or(""), controller);
}

const Hierarchies& HierarchiesOnce() {
  static const Hierarchies found = FindHierarchies();
  return found;
}

Result<void> ResourceGroupsAvailable() { return HierarchiesOnce().available; }

}  // namespace loom::confine
