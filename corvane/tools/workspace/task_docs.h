// The planning documents in a project's directory. Only a closed list of names is allowed, and no
// link may lead out of the directory.
#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::tools {

struct DocName {
  static constexpr auto kPRD = "PRD.md";
  static constexpr auto kTAD = "TAD.md";
  static constexpr auto kPreviousPRD = "PRD.prev.md";
  static constexpr auto kPreviousTAD = "TAD.prev.md";
  static constexpr auto kDevPlan = "dev-plan.md";
  static constexpr auto kTaskPrompt = "task-prompt.txt";
  static constexpr auto kConvoSummary = "convo-summary.md";
  // Followed by "<module>.md".
  static constexpr auto kModulePrefix = "TAD/";
};

bool IsAllowedDocName(std::string_view name);

struct DocRef {
  std::string_view project_id;
  std::string_view software_name;  // Empty: a document of the project as a whole.
  std::string_view name;
};

// The document's real path. It need not exist.
Result<std::string> TaskDocPath(const WorkDirs& dirs, const DocRef& doc);

// Creates a task's workspace and its "TAD" directory as needed, but not the project's "TAD".
Result<void> SaveTaskDoc(const WorkDirs& dirs, const DocRef& doc, std::string_view content);

// A document that the task's workspace lacks is taken from the project. kNotFound without either.
Result<std::string> GetTaskDoc(const WorkDirs& dirs, const DocRef& doc);

}  // namespace loom::corvane::tools
