// How a confined launch starts on the host: the launcher, the helper that runs before it, and what
// is found once of what this host lets them do. Internal to this package.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/os/confinement.h"
#include "base/os/descriptor_posix.h"

namespace loom::os {

// The helper's first word for what the child becomes on the host before the launcher starts.
inline constexpr std::string_view kBecome = "become";

// The helper, in a file of this process's own, made once and kept open for its life: a child of
// ours starts it by the name that `HelperPath` gives, with no descriptor of ours to inherit, and
// the launcher copies it into the sandbox, where it needs nothing of the host.
Result<int> HelperOnce();
Result<std::string> HelperPath();

// The words that start the launcher for `confinement`, the helper's `become` first where it has
// steps to take, and the whole start of a launch that begins with them (the helper's path first).
Result<std::vector<std::string>> LauncherStart(const Confinement& confinement);
Result<std::vector<std::string>> Begun(const std::vector<std::string>& start);

// Whether the launcher that `start` starts can confine a child here, found once.
Result<void> Probed(const Confinement& confinement, std::vector<std::string> start);
// Whether `launcher` binds a folder held open (--bind-fd), found once.
Result<void> BindsHeldFoldersOnce(const std::string& launcher);

// Whether the helper makes the child's /dev (become -d), which the launcher then binds whole.
bool MakesItsDevices(const Confinement& confinement);
// A network namespace made ahead for a child, then the caller's alone; none where none is ready or
// none can be made here, and the launcher is to make the child's own.
std::shared_ptr<const Descriptor> NetworkNamespaceMadeAhead();

}  // namespace loom::os
