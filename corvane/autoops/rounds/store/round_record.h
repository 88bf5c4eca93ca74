#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/autoops/oversight.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/rounds/store/round_result.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// The rounds of this engine whose end could not be saved: the database went away as they ended,
// say. Their rows stay "running" until the next round of their project closes them. Thread-safe.
class UnsavedRoundEnds {
 public:
  void Add(uint64_t round_id);
  std::vector<uint64_t> Ids() const;
  void Forget(const std::vector<uint64_t>& round_ids);

 private:
  mutable std::mutex mutex_;
  std::set<uint64_t> ids_;
};

// The row that a task or review round leaves in `auto_ops_rounds`. A write that fails is logged and
// never stops the round; until a row has been opened, the other writes do nothing.
class RoundRecord {
 public:
  RoundRecord(ProjectRows rows, UnsavedRoundEnds& unsaved_ends)
      : rows_(std::move(rows)), unsaved_ends_(unsaved_ends) {}

  // 0 without a row.
  uint64_t id() const { return id_; }

  // Also marks the task, which is null for a review, as running. A round number that was opened
  // before keeps its row.
  void SaveStart(int64_t round_no, std::string_view mode, const ScheduleTask* task);
  // A result that measured nothing takes its cost and tokens from the round's bills. A failure is
  // kept in the UnsavedRoundEnds.
  void SaveEnd(const RoundResult& result, std::string_view closure_line) const;
  void SaveClosureReason(const Verdict& verdict, std::string_view closure_line) const;
  void SaveReviewResult(std::string_view status, Duration elapsed, std::string_view message) const;

  // In yuan; 0 when it cannot be read.
  double BilledCost() const;

 private:
  Result<int64_t> Update(const db::Assignments& changes) const;
  db::Assignments BilledUsage() const;

  ProjectRows rows_;
  UnsavedRoundEnds& unsaved_ends_;
  uint64_t id_ = 0;
};

// Fails the rounds that are still "running". Since a project's rounds never overlap, between two of
// them these can only be those whose end could not be saved, each of which says so, and what a
// restart or a crash left behind.
void CloseStaleRunningRounds(const ProjectRows& rows, UnsavedRoundEnds& unsaved_ends);

}  // namespace loom::corvane::autoops
