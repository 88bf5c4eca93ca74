#pragma once

#include "corvane/autoops/rounds/stages/round.h"

namespace loom::corvane::autoops {

// Has the project's tasks re-planned. After a failure the old plan stays and the next review uses
// cheaper models; at the limit of failures in a row a person is asked, the project is halted and
// the round fails. A review that a stop cut short does not count as a failure.
Result<void> RunReviewRound(Round& round);

}  // namespace loom::corvane::autoops
