#pragma once

#include <cstdint>
#include <string_view>

#include "base/db/database.h"
#include "base/json/json.h"

namespace loom::corvane::autoops {

struct MetricsSnapshot {
  double quality_score = 0;             // The mean acceptance score, from 0 to 10.
  double customer_response_p95 = 0;     // Seconds from a human node's creation to its handling.
  double human_participation_rate = 0;  // Tasks with a human node, in percent of all tasks.
  int64_t knowledge_growth = 0;         // Documents, cases and procedures of the last 30 days.
};
JSON_FIELDS(MetricsSnapshot, quality_score, customer_response_p95, human_participation_rate,
            knowledge_growth);

// Computes a project's health figures on demand. Thread-safe.
class MetricsService {
 public:
  explicit MetricsService(db::Database db) : db_(std::move(db)) {}

  // All figures, or the first failure.
  Result<MetricsSnapshot> Collect(const Context& ctx, std::string_view project_id) const;

 private:
  const db::Database db_;
};

}  // namespace loom::corvane::autoops
