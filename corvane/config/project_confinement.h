// Confines what the engine runs for a project to that project's folders, as agent.confine says.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/os/folder.h"
#include "base/os/process.h"
#include "corvane/config/config.h"

namespace loom::corvane::config {

inline constexpr std::string_view kConfineSetting = "agent.confine";

// Immutable and cheap to copy.
class ProjectConfinement {
 public:
  // On, with none of the engine's own files known.
  ProjectConfinement() = default;
  // The engine's own files are those that `config` names, `files` and `folders`. When on, its
  // folders that are missing are made here, before any child runs: a child that may write where one
  // would lie could otherwise make it first, as a link to a folder of its own, and so read and
  // change what the engine keeps there later.
  explicit ProjectConfinement(const Config& config, std::vector<std::string> files = {},
                              std::vector<std::string> folders = {});
  static ProjectConfinement Off();

  bool enabled() const { return enabled_; }

  // When on, `command` runs seeing `home` and `writable` read-write and the system read-only, and
  // nothing of `hidden` nor of the engine's own files even where those lie below them.
  void Apply(os::Command& command, std::string home, std::vector<os::Mount> writable = {},
             std::vector<std::string> hidden = {}) const;
  // The same, with `home` held where it was checked: the child is given the folder held, whatever
  // lies at `home` by the time it starts.
  void ApplyHeld(os::Command& command, std::string home, std::shared_ptr<const os::Folder> held,
                 std::vector<os::Mount> writable = {}, std::vector<std::string> hidden = {}) const;

 private:
  bool enabled_ = true;
  std::vector<std::string> engine_files_;
};

// "NAME=value" entries for a child: such entries as they are, and for a bare NAME our own value,
// when we have one.
std::vector<std::string> NamedEnvironment(const std::vector<std::string>& entries);

}  // namespace loom::corvane::config
