#pragma once

#include <optional>
#include <string>

#include "corvane/autoops/rounds/stages/round.h"

namespace loom::corvane::autoops {

// The two ways in which an agent may say that its task is finished.
struct Claim {
  std::string output;
  std::optional<DoneReport> report;

  std::string ClosureLine() const { return ClosureReasonLine(output, report ? &*report : nullptr); }
};

// After work that succeeded: has the claim judged, if one was made, and acts on the verdict. Fails
// when the task's rejections have halted the project.
Result<void> ProcessTaskCompletion(Round& round, ScheduleTask& task, const Claim& claim);

}  // namespace loom::corvane::autoops
