// Checks, after a round of the coding agent, that it wrote only inside its project's directory. It
// judges what the session log shows, and does not watch the file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::autoops {

// Where a round may write: in `work_dir`, except where other projects' directories lie inside it.
struct WriteSandbox {
  tools::WorkDirs dirs;
  std::string project_id;
  std::string work_dir;
};

struct WriteSandboxAudit {
  std::vector<std::string> red;  // Each path of the next two kinds once, in the log's order.
  int64_t task_artifact = 0;     // Writes outside the sandbox.
  int64_t cross_bucket = 0;      // Writes to the agent's memory of another directory.
  int64_t cli_state = 0;         // Writes to its memory of this one, which are allowed.
  int64_t bash_open = 0;         // Commands of which no written path is known.
  int64_t shell_uncovered = 0;   // Paths given to programs whose use of them is unknown.

  // Why the round fails; empty when it passes.
  std::string Reason(std::string_view work_dir) const;
};

// What cannot be read of the log is reported in the engine's own log, and passes.
WriteSandboxAudit AuditRoundWrites(const std::string& session_log, const WriteSandbox& sandbox);

}  // namespace loom::corvane::autoops
