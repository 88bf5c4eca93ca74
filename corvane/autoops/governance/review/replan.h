#pragma once

#include "corvane/autoops/governance/review/review_document.h"

namespace loom::corvane::autoops {

// The next version of `current`: the document's tasks and slots, with the state and notes of the
// tasks that stay. Values out of range are repaired; a missing or repeated id, or an unfinished
// task for which no slot is left, fails.
Result<Schedule> Replan(const ReviewDocument& document, const Schedule& current);

}  // namespace loom::corvane::autoops
