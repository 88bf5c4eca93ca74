#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The assessment made when an interrupted task is resumed.
struct ResumeAssessment {
  uint64_t id = 0;
  std::string project_id;
  std::string task_id;
  std::string interrupt_reason;
  int64_t interrupt_days = 0;
  std::string duration_level;
  std::string drift_checks;  // JSON list of drift checks made.
  std::string recommendation;
  std::string human_decision;
  std::string context_note;
  Time created_at;

  static const db::Table<ResumeAssessment>& Table();
};

}  // namespace loom::corvane::model
