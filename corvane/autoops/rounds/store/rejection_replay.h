#pragma once

#include "corvane/autoops/project_rows.h"

namespace loom::corvane::autoops {

// Reopens for rework the finished tasks whose acceptance a person has rejected since, but never a
// cancelled or failed one. Each rejection counts once. Failures are logged.
void ReplayHumanRejections(const ProjectRows& rows);

}  // namespace loom::corvane::autoops
