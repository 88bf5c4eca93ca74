// A software name is the sub-directory in which one task works. It is decided once, is unique in
// its project, and is remembered in the project's ".software-names.json". Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::tools {

// The trimmed name when it is valid: at most 64 letters, digits, "-" and "_", and not reserved.
std::optional<std::string> SanitizeSoftwareName(std::string_view name);

// Empty when the task has none yet.
std::string LookupSoftwareName(const WorkDirs& dirs, std::string_view project_id,
                               std::string_view task_id);

struct SoftwareNameRequest {
  std::string_view project_id;
  std::string_view task_id;
  std::string_view preferred;
  std::string_view task_name;
};

// The task's name; on first use the preferred one, else a slug of the task's name, else "app-<n>".
// Empty without a task id or for an unsafe project id. A name that cannot be stored is logged and
// still given.
std::string ResolveSoftwareName(const WorkDirs& dirs, const SoftwareNameRequest& request);

}  // namespace loom::corvane::tools
