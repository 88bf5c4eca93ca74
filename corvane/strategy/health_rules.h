#pragma once

#include "corvane/strategy/reports.h"

namespace loom::corvane::strategy {

struct MilestoneProgress {
  int64_t total = 0;
  int64_t overdue = 0;  // Pending past their date.
  int64_t in_progress = 0;
  int64_t completed = 0;
};

// The rating that needs no model.
HealthRating RateByRules(const MilestoneProgress& milestones, Duration plan_age);

}  // namespace loom::corvane::strategy
