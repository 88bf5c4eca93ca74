#include "corvane/autoops/rounds/store/round_record.h"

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
  return rows.Of<model::TokenBillingRecord>()
      .Where("round_id = ?", round_id)
      .Select(
          "COALESCE(SUM(cost), 0) AS cost, COALESCE(SUM(input_tokens), 0) AS input, "
          "COALESCE(SUM(output_tokens), 0) AS output")
      .ScanOne<BillTotals>();
}

// A person may have held or closed the task since the round picked it.
void MarkRunning(const ProjectRows& rows, std::string_view task_id) {
  std::ignore = rows.Task(task_id)
                    .Where("COALESCE(status, '') NOT IN (?, ?, ?)", TaskStatus::kPaused,
                           TaskStatus::kCancelled, TaskStatus::kFailed)
                    .Update({{"status", TaskStatus::kRunning}});
}

}  // namespace

void UnsavedRoundEnds::Add(uint64_t round_id) {
  const std::lock_guard lock(mutex_);
  ids_.insert(round_id);
}

std::vector<uint64_t> UnsavedRoundEnds::Ids() const {
  const std::lock_guard lock(mutex_);
  return {ids_.begin(), ids_.end()};
}

void UnsavedRoundEnds::Forget(const std::vector<uint64_t>& round_ids) {
  const std::lock_guard lock(mutex_);
  for (const uint64_t id : round_ids) ids_.erase(id);
}

void RoundRecord::SaveStart(int64_t round_no, std::string_view mode, const ScheduleTask* task) {
  const auto opened = rows_.Of<model::AutoOpsRound>().Where("round_no = ?", round_no).FirstOrNone();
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
    return;
  }
  id_ = row.id;
  if (task) MarkRunning(rows_, task->task_id);
}

void RoundRecord::SaveEnd(const RoundResult& result, std::string_view closure_line) const {
  const bool measured = result.has_tokens() || result.cost > 0;
  db::Assignments changes = measured ? db::Assignments() : BilledUsage();
  changes.push_back({"status", result.succeeded() ? RoundStatus::kDone : result.status});
  changes.push_back({"end_time", rows_.db.Now()});
  changes.push_back({"elapsed_sec", result.elapsed_sec});
  if (!closure_line.empty()) changes.push_back({"reason", closure_line});
  if (result.has_tokens()) {
    changes.push_back({"input_tokens", result.input_tokens});
    changes.push_back({"output_tokens", result.output_tokens});
  }
  if (result.cost > 0) changes.push_back({"cost", result.cost});
  if (!result.log_path.empty()) changes.push_back({"log_path", result.log_path});
  if (!result.run_id.empty()) changes.push_back({"run_id", result.run_id});
  if (result.error) changes.push_back({"error_msg", result.error->text()});
  if (!log::WarnIfFailed(Update(changes), "save round end failed", {{"round_id", id_}}) &&
      id_ != 0) {
    unsaved_ends_.Add(id_);
  }
}

void RoundRecord::SaveClosureReason(const Verdict& verdict, std::string_view closure_line) const {
  const std::string reason = fmt::format(
      "{} | {}", FirstNonEmpty({OneLine(verdict.reason), verdict.status}), OneLine(closure_line));
  log::WarnIfFailed(Update({{"reason", reason}}),
                    "save round closure reason failed（L0.3 收口留痕缺失，判定链不受影响）",
                    {{"round_id", id_}, {"project_id", rows_.project_id}});
}

void RoundRecord::SaveReviewResult(std::string_view status, Duration elapsed,
                                   std::string_view message) const {
  const int64_t seconds = std::llround(std::chrono::duration<double>(elapsed).count());
  db::Assignments changes{{"status", status},
                          {"end_time", rows_.db.Now()},
                          {"elapsed_sec", seconds},
                          {"error_msg", message}};
  if (const double cost = BilledCost(); cost > 0) changes.push_back({"cost", cost});
  log::WarnIfFailed(Update(changes), "save review round result failed",
                    {{"round_id", id_}, {"status", status}});
}

double RoundRecord::BilledCost() const {
  if (id_ == 0) return 0;
  const auto bills = SumBills(rows_, id_);
  log::WarnIfFailed(bills, "query round billed cost failed (single-round budget check skipped)",
                    {{"project_id", rows_.project_id}, {"round_id", id_}});
  return bills ? bills->cost : 0;
}

Result<int64_t> RoundRecord::Update(const db::Assignments& changes) const {
  if (id_ == 0) return 0;
  return rows_.Of<model::AutoOpsRound>().WhereID(id_).Update(changes);
}

db::Assignments RoundRecord::BilledUsage() const {
  const auto bills = SumBills(rows_, id_);
  if (!bills || bills->cost <= 0) return {};
  return {{"cost", bills->cost}, {"input_tokens", bills->input}, {"output_tokens", bills->output}};
}

void CloseStaleRunningRounds(const ProjectRows& rows, UnsavedRoundEnds& unsaved_ends) {
  const auto close = [&](const db::Query<model::AutoOpsRound>& stale, std::string_view reason) {
    return stale.Where("status = ?", RoundStatus::kRunning)
        .Update(
            {{"status", RoundStatus::kFailed}, {"end_time", rows.db.Now()}, {"error_msg", reason}});
  };
  if (const std::vector<uint64_t> unsaved = unsaved_ends.Ids(); !unsaved.empty()) {
    const auto own = rows.Of<model::AutoOpsRound>().Where("id IN ?", unsaved);
    log::WarnIfFailed(close(own, kEndNotSaved), "close rounds whose end was not saved failed",
                      {{"project_id", rows.project_id}});
    // Those of other projects stay for their own loops, and those still open for the next round.
    const auto closed = own.Where("status <> ?", RoundStatus::kRunning).Pluck<uint64_t>("id");
    if (closed) unsaved_ends.Forget(*closed);
  }
  const auto closed = close(rows.Of<model::AutoOpsRound>(), kInterruptedByRestart);
  log::WarnIfFailed(closed,
                    "close stale running rounds failed ⇒ 残留 running 轮次留待下一轮同一谓词重取",
                    {{"project_id", rows.project_id}});
  if (closed.value_or(0) > 0) {
    log::Info("stale running rounds closed（进程重启遗留轮次已置 failed，计数可归因）",
              {{"project_id", rows.project_id}, {"closed", *closed}});
  }
}

}  // namespace loom::corvane::autoops
