/*
 * Writes the start and end of rounds to the database and holds on to ends that it did not take.
 * RoundRecord builds the changes for its own row and passes them to UnsavedRoundEnds, which writes
 * them or keeps them in memory by round id until a later Write or Flush succeeds. Two mutexes
 * guard this: `mutex_` protects the map and is not held during a database write, while `writing_`
 * lets one writer of kept ends run at a time and is taken first. The free functions close rounds
 * that were left running and settle totals from the bills.
 */
#include "corvane/autoops/rounds/store/round_record.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/done_report.h"
#include "corvane/model/auto_ops_round.h"
#include "corvane/model/token_billing_record.h"

namespace loom::corvane::autoops {
namespace {

using model::RoundStatus;
using model::TaskStatus;

constexpr auto kInterruptedByRestart = "instance restart: round interrupted before completion";
constexpr auto kEndNotSaved = "database write failed: round end not saved";

struct BillTotals {
  double cost = 0;
  int64_t input = 0;
  int64_t output = 0;
};
JSON_FIELDS(BillTotals, cost, input, output);

Result<BillTotals> SumBills(const ProjectRows& rows, uint64_t round_id) {
  // COALESCE turns the NULL sum of a round without bills into 0.
  return rows.Of<model::TokenBillingRecord>()
      .Where("round_id = ?", round_id)
      .Select(
          "COALESCE(SUM(cost), 0) AS cost, COALESCE(SUM(input_tokens), 0) AS input, "
          "COALESCE(SUM(output_tokens), 0) AS output")
      .ScanOne<BillTotals>();
}

// A person may have held or closed the task since the round picked it.
void MarkRunning(const ProjectRows& rows, std::string_view task_id) {
  // COALESCE lets a task whose status is NULL through, which NOT IN alone would leave out. The
  // result is ignored on purpose: the round runs whether or not the mark was written.
  std::ignore = rows.Task(task_id)
                    .Where("COALESCE(status, '') NOT IN (?, ?, ?)", TaskStatus::kPaused,
                           TaskStatus::kCancelled, TaskStatus::kFailed)
                    .Update({{"status", TaskStatus::kRunning}});
}

// The round's cost and tokens as its bills hold them, read by the statement that writes the row, so
// that it misses no bill written before it.
db::Assignments TotalsFromBills() {
  // Each column gets a subquery tied to the row being updated, so one statement can settle many
  // rounds, each with its own sum.
  const auto sum = [](std::string_view column) {
    return db::Expr(
        fmt::format("(SELECT COALESCE(SUM(bills.{}), 0) FROM token_billing_records bills"
                    " WHERE bills.project_id = auto_ops_rounds.project_id"
                    " AND bills.round_id = auto_ops_rounds.id)",
                    column));
  };
  return {{"cost", sum("cost")},
          {"input_tokens", sum("input_tokens")},
          {"output_tokens", sum("output_tokens")}};
}

// The end of a round that no engine runs any longer, without its totals.
db::Assignments FailedEnd(Time now, std::string_view reason) {
  return {{"status", RoundStatus::kFailed}, {"end_time", now}, {"error_msg", reason}};
}

// A later value of a column takes the place of the earlier one.
void Join(db::Assignments& kept, db::Assignments later) {
  for (db::Assignment& change : later) {
    // Each column may appear only once in an update. Joining {status, cost} with a later {cost,
    // log_path} gives status, the later cost and log_path.
    const auto same = std::ranges::find(kept, change.column, &db::Assignment::column);
    if (same == kept.end()) {
      kept.push_back(std::move(change));
    } else {
      same->value = std::move(change.value);
    }
  }
}

}  // namespace

Result<int64_t> UnsavedRoundEnds::WriteRound(const ProjectRows& rows, uint64_t round_id,
                                             const db::Assignments& changes,
                                             bool usage_from_bills) const {
  db::Assignments all;
  if (usage_from_bills) {
    // Outstanding usage is billed first, so that the sums below include it.
    if (bill_) bill_(rows.ctx, round_id);
    all = TotalsFromBills();
  }
  // Joined after the totals, so a cost or token count given in `changes` wins over the sum from
  // the bills.
  Join(all, changes);
  return rows.Of<model::AutoOpsRound>().WhereID(round_id).Update(all);
}

Result<int64_t> UnsavedRoundEnds::Write(const ProjectRows& rows, uint64_t round_id,
                                        db::Assignments changes, bool usage_from_bills) {
  // Declared without locking, because the usual round has no kept end and need not wait for a
  // Flush that is writing others.
  std::unique_lock writing(writing_, std::defer_lock);
  std::unique_lock lock(mutex_);
  auto kept = kept_.find(round_id);
  if (kept != kept_.end()) {
    // `mutex_` is released before `writing_` is taken, since Flush takes them in the order
    // `writing_`, `mutex_`; waiting for `writing_` with `mutex_` held could deadlock. The entry
    // may be written and erased in the gap, so it is looked up again.
    lock.unlock();
    writing.lock();
    lock.lock();
    kept = kept_.find(round_id);
  }
  if (kept == kept_.end()) {
    lock.unlock();
    Result<int64_t> written = WriteRound(rows, round_id, changes, usage_from_bills);
    // `changes` was passed to WriteRound by reference and is still whole, so it can be moved into
    // the map now. The caller gets the error even though the end is kept.
    if (!written) Keep(rows.project_id, round_id, std::move(changes), usage_from_bills);
    return written;
  }
  // Added to the kept end rather than written alone, so that an older kept value cannot overwrite
  // a newer one afterwards.
  Join(kept->second.changes, std::move(changes));
  kept->second.usage_from_bills = kept->second.usage_from_bills || usage_from_bills;
  ++kept->second.version;
  // A copy, so that the write can run without `mutex_`. If the write fails, the joined entry
  // simply stays in the map.
  const Kept joined = kept->second;
  lock.unlock();
  Result<int64_t> written = WriteRound(rows, round_id, joined.changes, joined.usage_from_bills);
  if (written) Written(round_id, joined.version);
  return written;
}

void UnsavedRoundEnds::Keep(std::string_view project_id, uint64_t round_id, db::Assignments changes,
                            bool usage_from_bills) {
  const std::lock_guard lock(mutex_);
  // Creates the entry or adds to an existing one. Once a change has asked for totals from the
  // bills, the entry goes on asking. The new version tells a write in progress that its copy is
  // out of date.
  Kept& kept = kept_[round_id];
  kept.project_id = project_id;
  Join(kept.changes, std::move(changes));
  kept.usage_from_bills = kept.usage_from_bills || usage_from_bills;
  ++kept.version;
}

std::vector<uint64_t> UnsavedRoundEnds::Rounds(std::string_view project_id) const {
  const std::lock_guard lock(mutex_);
  std::vector<uint64_t> rounds;
  for (const auto& [round_id, kept] : kept_) {
    // An empty project_id selects the rounds of all projects, as it does in Flush.
    if (project_id.empty() || kept.project_id == project_id) rounds.push_back(round_id);
  }
  return rounds;
}

std::vector<uint64_t> UnsavedRoundEnds::Flush(const Context& ctx, const db::Database& db,
                                              std::string_view project_id) {
  // Held for the whole pass, so that Write cannot store a newer end of a kept round between the
  // copy and the write and then have it overwritten by the older copy.
  const std::lock_guard writing(writing_);
  std::vector<std::pair<uint64_t, Kept>> due;
  {
    // The due entries are copied under `mutex_` and written after its release, so Keep and Rounds
    // do not wait for the database.
    const std::lock_guard lock(mutex_);
    for (const auto& [round_id, kept] : kept_) {
      if (project_id.empty() || kept.project_id == project_id) due.emplace_back(round_id, kept);
    }
  }
  std::vector<uint64_t> still_kept;
  for (const auto& [round_id, kept] : due) {
    const ProjectRows rows(ctx, db, kept.project_id);
    const auto written = WriteRound(rows, round_id, kept.changes, kept.usage_from_bills);
    if (!log::WarnIfFailed(written, "save round end failed again, kept for the next try",
                           {{"project_id", kept.project_id}, {"round_id", round_id}})) {
      // One failure does not end the pass; the other rounds still get their try.
      still_kept.push_back(round_id);
      continue;
    }
    Written(round_id, kept.version);
    log::Info("round end saved once the database took it",
              {{"project_id", kept.project_id}, {"round_id", round_id}});
  }
  return still_kept;
}

void UnsavedRoundEnds::Forget(const std::vector<uint64_t>& round_ids) {
  const std::lock_guard lock(mutex_);
  // Drops the entries whatever their version, so the caller must have settled these rounds in
  // another way first.
  for (const uint64_t id : round_ids) kept_.erase(id);
}

bool UnsavedRoundEnds::empty() const {
  const std::lock_guard lock(mutex_);
  return kept_.empty();
}

void UnsavedRoundEnds::Written(uint64_t round_id, uint64_t version) {
  const std::lock_guard lock(mutex_);
  // Erases the entry only if it is still the one that was written. If version 2 was written while
  // Keep added a change and made it 3, the entry stays and is written again.
  if (const auto kept = kept_.find(round_id);
      kept != kept_.end() && kept->second.version == version) {
    kept_.erase(kept);
  }
}

void RoundRecord::SaveStart(int64_t round_no, std::string_view mode, const ScheduleTask* task) {
  const auto opened = rows_.Of<model::AutoOpsRound>().Where("round_no = ?", round_no).FirstOrNone();
  // A round that ended without being counted can come again under the same number, and then it
  // takes over the existing row instead of adding a second one. If the lookup fails, a new row is
  // tried.
  if (opened && *opened) {
    id_ = (*opened)->id;
    return;
  }
  const Time now = rows_.db.Now();
  model::AutoOpsRound row{.project_id = rows_.project_id,
                          .round_no = round_no,
                          .mode = std::string(mode),
                          .task_id = task ? task->task_id : "",
                          .engine_type = task ? task->engine_type : "",
                          .start_time = now,
                          .created_at = now};
  if (!log::WarnIfFailed(rows_.db.Create(rows_.ctx, row), "save round start failed",
                         {{"project_id", rows_.project_id}, {"round_no", round_no}})) {
    // The id is not set, and while it is 0 the later updates of this record do nothing.
    return;
  }
  id_ = row.id;
  if (task) MarkRunning(rows_, task->task_id);
}

void RoundRecord::SaveEnd(const RoundResult& result, std::string_view closure_line) const {
  // Reported tokens or cost are written as they are; without either, the totals come from the
  // bills. A result with 1200 input tokens and no cost writes the tokens and leaves the cost
  // column alone.
  const bool measured = result.has_tokens() || result.cost > 0;
  db::Assignments changes;
  changes.push_back({"status", result.succeeded() ? RoundStatus::kDone : result.status});
  changes.push_back({"end_time", rows_.db.Now()});
  changes.push_back({"elapsed_sec", result.elapsed_sec});
  // Here and below, an empty value is left out, so that it does not overwrite what the row already
  // holds.
  if (!closure_line.empty()) changes.push_back({"reason", closure_line});
  if (result.has_tokens()) {
    changes.push_back({"input_tokens", result.input_tokens});
    changes.push_back({"output_tokens", result.output_tokens});
  }
  if (result.cost > 0) changes.push_back({"cost", result.cost});
  if (!result.log_path.empty()) changes.push_back({"log_path", result.log_path});
  if (!result.run_id.empty()) changes.push_back({"run_id", result.run_id});
  if (result.error) changes.push_back({"error_msg", result.error->text()});
  log::WarnIfFailed(Update(std::move(changes), !measured), "save round end failed",
                    {{"round_id", id_}});
}

void RoundRecord::SaveClosureReason(const Verdict& verdict, std::string_view closure_line) const {
  // Gives "tests pass | done" for the reason "tests pass" and the closure line "done"; without a
  // reason, the status of the verdict stands first. It replaces the closure line that SaveEnd put
  // in the same column.
  const std::string reason = fmt::format(
      "{} | {}", FirstNonEmpty({OneLine(verdict.reason), verdict.status}), OneLine(closure_line));
  log::WarnIfFailed(Update({{"reason", reason}}),
                    "save round closure reason failed（L0.3 收口留痕缺失，判定链不受影响）",
                    {{"round_id", id_}, {"project_id", rows_.project_id}});
}

void RoundRecord::SaveReviewResult(std::string_view status, Duration elapsed,
                                   std::string_view message) const {
  // Rounds to the nearest second, so 89.6 becomes 90.
  const int64_t seconds = std::llround(std::chrono::duration<double>(elapsed).count());
  db::Assignments changes{{"status", status},
                          {"end_time", rows_.db.Now()},
                          {"elapsed_sec", seconds},
                          {"error_msg", message}};
  log::WarnIfFailed(Update(changes, /*usage_from_bills=*/true), "save review round result failed",
                    {{"round_id", id_}, {"status", status}});
}

double RoundRecord::BilledCost() const {
  // Returns 0 for a round without a record and for a failed query too, so a caller cannot tell
  // these from a round that cost nothing.
  if (id_ == 0) return 0;
  const auto bills = SumBills(rows_, id_);
  log::WarnIfFailed(bills, "query round billed cost failed (single-round budget check skipped)",
                    {{"project_id", rows_.project_id}, {"round_id", id_}});
  return bills ? bills->cost : 0;
}

Result<int64_t> RoundRecord::Update(db::Assignments changes, bool usage_from_bills) const {
  // Without a stored row there is nothing to update, and no end may be kept under id 0.
  if (id_ == 0) return 0;
  return unsaved_ends_.Write(rows_, id_, std::move(changes), usage_from_bills);
}

void CloseStaleRunningRounds(const ProjectRows& rows, UnsavedRoundEnds& unsaved_ends) {
  const auto close = [&](const db::Query<model::AutoOpsRound>& stale, std::string_view reason) {
    // The filter on the running status below keeps rounds that already have their end untouched.
    db::Assignments end = TotalsFromBills();
    Join(end, FailedEnd(rows.db.Now(), reason));
    return stale.Where("status = ?", RoundStatus::kRunning).Update(end);
  };
  auto interrupted = rows.Of<model::AutoOpsRound>();
  // Kept ends are flushed before the general close, so that a round whose real outcome is known is
  // not marked as interrupted by a restart.
  if (const std::vector<uint64_t> kept = unsaved_ends.Flush(rows.ctx, rows.db, rows.project_id);
      !kept.empty()) {
    const auto own = rows.Of<model::AutoOpsRound>().Where("id IN ?", kept);
    // Rounds whose full end failed again get this plain failed end instead. Only when it is stored
    // are their kept ends dropped.
    if (log::WarnIfFailed(close(own, kEndNotSaved), "close rounds whose end was not saved failed",
                          {{"project_id", rows.project_id}})) {
      unsaved_ends.Forget(kept);
    } else {
      // The database is away: their ends are written once it is back.
      interrupted = interrupted.Where("id NOT IN ?", kept);
    }
  }
  const auto closed = close(interrupted, kInterruptedByRestart);
  log::WarnIfFailed(closed,
                    "close stale running rounds failed ⇒ 残留 running 轮次留待下一轮同一谓词重取",
                    {{"project_id", rows.project_id}});
  if (closed.value_or(0) > 0) {
    log::Info("stale running rounds closed（进程重启遗留轮次已置 failed，计数可归因）",
              {{"project_id", rows.project_id}, {"closed", *closed}});
  }
}

std::vector<uint64_t> RunningRounds(const ProjectRows& rows) {
  const auto running = rows.Of<model::AutoOpsRound>()
                           .Where("status = ?", RoundStatus::kRunning)
                           .Pluck<uint64_t>("id");
  log::WarnIfFailed(running, "list running rounds failed", {{"project_id", rows.project_id}});
  // An empty list can mean that no round is running or that the query failed.
  return running.value_or(std::vector<uint64_t>());
}

int64_t KeepEndsOfInterruptedRounds(const Context& ctx, const db::Database& db,
                                    const std::vector<std::string>& project_ids,
                                    std::string_view session_dir, UnsavedRoundEnds& unsaved_ends) {
  if (project_ids.empty()) return 0;
  // Leaves out a round whose unbilled entry names another session directory than `session_dir`. A
  // round with no entry, or one whose directory is NULL, empty or the same, is included.
  const auto left = db.From<model::AutoOpsRound>(ctx)
                        .Where("project_id IN ? AND status = ?", project_ids, RoundStatus::kRunning)
                        .Where(
                            "NOT EXISTS (SELECT 1 FROM unbilled_rounds kept"
                            " WHERE kept.round_id = auto_ops_rounds.id"
                            " AND COALESCE(kept.session_dir, '') NOT IN ('', ?))",
                            session_dir)
                        .Order("id")
                        .Find();
  if (!log::WarnIfFailed(left, "list rounds that a stopped engine left running failed")) return 0;
  for (const model::AutoOpsRound& round : *left) {
    // Nothing is written here: the end is only kept, and a later Flush or Write stores it. Its end
    // time is the time of this call, since the real one is not known.
    unsaved_ends.Keep(round.project_id, round.id, FailedEnd(db.Now(), kInterruptedByRestart),
                      /*usage_from_bills=*/true);
  }
  return static_cast<int64_t>(left->size());
}

Result<void> SettleRoundTotals(const db::Database& db, const Context& ctx, uint64_t round_id) {
  // Replaces the cost and tokens in the row with the sums of its bills, even if the round had
  // reported its own. A round without bills gets zeros.
  TRY(db.From<model::AutoOpsRound>(ctx).WhereID(round_id).Update(TotalsFromBills()),
      "settle the totals of round {}", round_id);
  return {};
}

}  // namespace loom::corvane::autoops
