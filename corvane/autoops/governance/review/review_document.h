#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// The plan that a review proposes, as it was written: nothing is checked or repaired yet.
struct ReviewDocument {
  struct Slot {
    int64_t index = 0;
    std::string task_id;
  };

  // Reads a <schedule> element. A number or flag that does not parse spoils the whole document.
  static Result<ReviewDocument> Parse(std::string_view xml);
  // Proposes the schedule as it is.
  static ReviewDocument Echo(const Schedule& schedule);

  int64_t review_every_rounds = 0;
  std::optional<bool> free_mode;    // Absent when the document has no <meta>.
  std::vector<ScheduleTask> tasks;  // Only their definitions are read, never their state.
  std::vector<Slot> slots;
};

// From the first "<schedule" to the last "</schedule>" of a model's answer.
std::optional<std::string> ExtractXMLBlock(std::string_view answer);

}  // namespace loom::corvane::autoops
