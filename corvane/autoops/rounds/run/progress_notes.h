#pragma once

#include <string_view>

#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// Keeps the end of a round's output, and a summary of it, for the task's next round. Both are fit
// to be stored and shown. A round without output leaves the earlier text.
void NoteOutput(std::string_view output, TaskProgress& progress);

}  // namespace loom::corvane::autoops
