#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/autoops/oversight.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/rounds/store/round_result.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// The row that a task or review round leaves in `auto_ops_rounds`. A write that fails is logged and
// never stops the round; until a row has been opened, the other writes do nothing.
class RoundRecord {
 public:
  explicit RoundRecord(ProjectRows rows) : rows_(std::move(rows)) {}

  // 0 without a row.
  uint64_t id() const { return id_; }

  // Also marks the task, which is null for a review, as running. A round number that was opened
  // before keeps its row.
  void SaveStart(int64_t round_no, std::string_view mode, const ScheduleTask* task);
  // A result that measured nothing takes its cost and tokens from the round's bills.
  void SaveEnd(const RoundResult& result, std::string_view closure_line) const;
  void SaveClosureReason(const Verdict& verdict, std::string_view closure_line) const;
  void SaveReviewResult(std::string_view status, Duration elapsed, std::string_view message) const;

  // In yuan; 0 when it cannot be read.
  double BilledCost() const;

 private:
  Result<int64_t> Update(const db::Assignments& changes) const;
  db::Assignments BilledUsage() const;

  ProjectRows rows_;
  uint64_t id_ = 0;
};

// Fails the rounds that are still "running". Since a project's rounds never overlap, between two of
// them these can only be what a crash left behind.
void CloseStaleRunningRounds(const ProjectRows& rows);

}  // namespace loom::corvane::autoops
