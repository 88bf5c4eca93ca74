#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/autoops/oversight.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/rounds/store/round_result.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// The writes of round rows that the database missed, kept in memory until it takes them: the
// database went away as the rounds ended, say. A later write of such a round joins what is kept of
// it, so that its row ends as the round left it, whichever write the database takes first.
// Thread-safe.
class UnsavedRoundEnds {
 public:
  // Bills what a round that has ended still owes, before the round's cost and tokens are taken
  // from its bills. A failure is left to the biller.
  using Biller = std::function<void(const Context&, uint64_t round_id)>;

  explicit UnsavedRoundEnds(Biller bill = {}) : bill_(std::move(bill)) {}

  // Writes `changes` to the round's row, after what is kept of it, and keeps them all when that
  // fails. With `usage_from_bills`, the round is billed first, and the row's cost and tokens are
  // the sums of its bills as they stand when it is written.
  Result<int64_t> Write(const ProjectRows& rows, uint64_t round_id, db::Assignments changes,
                        bool usage_from_bills);
  // Keeps `changes` to be written later, after what is kept of the round already.
  void Keep(std::string_view project_id, uint64_t round_id, db::Assignments changes,
            bool usage_from_bills);
  // The rounds kept of the project, or of every project when `project_id` is empty.
  std::vector<uint64_t> Rounds(std::string_view project_id) const;
  // Writes what is kept of the project's rounds, or of every project's when `project_id` is empty.
  // Gives the rounds that are still kept.
  std::vector<uint64_t> Flush(const Context& ctx, const db::Database& db,
                              std::string_view project_id);
  // Gives up what is kept of these rounds.
  void Forget(const std::vector<uint64_t>& round_ids);
  bool empty() const;

 private:
  struct Kept {
    std::string project_id;
    db::Assignments changes;
    bool usage_from_bills = false;
    uint64_t version = 0;  // Grows with each write that joins it.
  };

  Result<int64_t> WriteRound(const ProjectRows& rows, uint64_t round_id,
                             const db::Assignments& changes, bool usage_from_bills) const;
  // Forgets the round when nothing has joined it since `version`.
  void Written(uint64_t round_id, uint64_t version);

  const Biller bill_;

  // Held while a kept round is written, so that an older state of it never lands after a newer.
  std::mutex writing_;
  mutable std::mutex mutex_;
  std::map<uint64_t, Kept> kept_;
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
  // A result that measured nothing takes its cost and tokens from the round's bills, as does a
  // review's result. What the database misses of these writes is kept in the UnsavedRoundEnds, and
  // written later, with the bills as they stand then.
  void SaveEnd(const RoundResult& result, std::string_view closure_line) const;
  void SaveClosureReason(const Verdict& verdict, std::string_view closure_line) const;
  void SaveReviewResult(std::string_view status, Duration elapsed, std::string_view message) const;

  // In yuan; 0 when it cannot be read.
  double BilledCost() const;

 private:
  Result<int64_t> Update(db::Assignments changes, bool usage_from_bills = false) const;

  ProjectRows rows_;
  UnsavedRoundEnds& unsaved_ends_;
  uint64_t id_ = 0;
};

// Ends the rounds that are still "running". Since a project's rounds never overlap, between two of
// them these can only be those whose end the database missed, which are written as they ended,
// and what a restart or a crash left behind, which fail. A kept end that the database answers and
// yet refuses fails too, and says that it was not saved. Each takes the totals of its bills, so
// bill them first.
void CloseStaleRunningRounds(const ProjectRows& rows, UnsavedRoundEnds& unsaved_ends);
// The rounds of the project that are "running"; none where they cannot be read.
std::vector<uint64_t> RunningRounds(const ProjectRows& rows);

// For an engine that starts, and so runs no round yet: keeps the failed ends, with the totals of
// their bills, of the rounds of these projects that a stopped engine left "running", but for those
// whose logs lie elsewhere than in `session_dir`, which another engine may still be running. Gives
// how many.
int64_t KeepEndsOfInterruptedRounds(const Context& ctx, const db::Database& db,
                                    const std::vector<std::string>& project_ids,
                                    std::string_view session_dir, UnsavedRoundEnds& unsaved_ends);

// Brings the round's cost and tokens up to the sums of its bills, for a round whose end may have
// been written before all of them were.
Result<void> SettleRoundTotals(const db::Database& db, const Context& ctx, uint64_t round_id);

}  // namespace loom::corvane::autoops
