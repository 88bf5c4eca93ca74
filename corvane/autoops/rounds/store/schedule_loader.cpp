/*
 * Rebuilds a project's schedule in memory from its tables, one part after another. Only a failed
 * read of the counters ends the load; FindOrNone turns other failed reads into empty parts. The
 * order counts: the slots are checked against the tasks already loaded, and the history and the
 * configured review interval then correct the counters.
 */
#include "corvane/autoops/rounds/store/schedule_loader.h"

#include "base/log/log.h"
#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/auto_ops_round.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::autoops {
namespace {

template <typename Record>
std::vector<Record> FindOrNone(const ProjectRows& rows, const db::Query<Record>& query,
                               std::string_view part) {
  auto found = query.Find();
  log::WarnIfFailed(found, "load schedule failed, part left empty",
                    {{"project_id", rows.project_id}, {"part", part}});
  return std::move(found).value_or(std::vector<Record>());
}

// A project without a row is no failure and starts from the default counters, whereas a failed
// read is passed up.
Result<ScheduleMeta> LoadCounters(const ProjectRows& rows) {
  const auto row = TRY(rows.Of<model::AutoOpsMeta>().FirstOrNone(), "load schedule counters");
  if (!row) return ScheduleMeta();
  return ScheduleMeta{
      .run_count = row->run_count,
      .task_run_count = row->task_run_count,
      .task_run_counts = json::DecodeOr<std::map<std::string, int64_t>>(row->task_run_counts),
      .review_fail_count = row->review_fail_count,
      .free_mode = row->free_mode,
      .last_review_round = row->last_review_round,
      .review_every_rounds = row->review_every_rounds,
      .review_requested = row->review_requested,
      .free_round_count = row->free_round_count};
}

void LoadTasks(const ProjectRows& rows, Schedule& schedule) {
  // Tasks created at the same time are ordered by id, so that each load gives them in the same
  // order.
  const auto query = ScheduledTasks(rows).Order("created_at ASC, task_id ASC");
  for (auto& row : FindOrNone(rows, query, "tasks")) {
    schedule.tasks.push_back(TaskFromRow(std::move(row)));
  }
}

// The stored slots stand, as a review may have dealt them, until a task has none.
void LoadSlots(const ProjectRows& rows, Schedule& schedule) {
  // A negative slot would become a huge index once cast to size_t, and the resize below would
  // follow it.
  const auto query = rows.Of<model::AutoOpsSchedule>().Where("slot >= 0").Order("slot ASC");
  for (const auto& row : FindOrNone(rows, query, "slots")) {
    const auto slot = static_cast<size_t>(row.slot);
    // Gaps stay as empty ids: rows for slots 0 and 3 give four slots, with 1 and 2 empty.
    if (slot >= schedule.slots.size()) schedule.slots.resize(slot + 1);
    schedule.slots[slot] = row.task_id;
  }
  if (MissingTaskSlots(schedule).empty()) return;
  // The rebuild starts from the tasks and the slots read so far; progress and history are not
  // loaded yet. Only its slots and version are taken over.
  Schedule rebuilt = RebuildSchedule(schedule.tasks, &schedule);
  schedule.slots = std::move(rebuilt.slots);
  schedule.version = rebuilt.version;
}

void LoadProgress(const ProjectRows& rows, Schedule& schedule) {
  for (const auto& row : FindOrNone(rows, rows.Of<model::AutoOpsProgress>(), "progress")) {
    schedule.progress[row.task_id] = {row.progress_text, row.task_summary, row.round_count,
                                      row.last_round_no};
  }
}

void LoadHistory(const ProjectRows& rows, ScheduleMeta& meta) {
  const auto query = rows.Of<model::AutoOpsRound>()
                         .Select("round_no, mode, task_id, status")
                         .Order("round_no DESC")
                         .Limit(kRoundHistoryLength);
  // Descending order with the limit picks the latest rounds, and the reversed walk then stores
  // them oldest first. With a stored run_count of 5 and a newest row numbered 6, run_count ends as
  // 6.
  const auto newest_first = FindOrNone(rows, query, "history");
  for (const auto& row : newest_first | std::views::reverse) {
    meta.round_history.push_back({row.round_no, row.mode, row.task_id, row.status});
    // A round that a crash interrupted was never counted, but its number is used up.
    meta.run_count = std::max(meta.run_count, row.round_no);
  }
}

void SyncReviewInterval(const ProjectRows& rows, ScheduleMeta& meta) {
  // A failed read counts as 0, which keeps the interval that came with the counters.
  const int64_t configured =
      rows.Of<model::ProjectConfig>().Aggregate<int64_t>("MAX(review_every_rounds)").value_or(0);
  if (configured > 0) meta.review_every_rounds = configured;
}

}  // namespace

Result<Schedule> LoadSchedule(const ProjectRows& rows) {
  Schedule schedule;
  schedule.meta = TRY(LoadCounters(rows));
  LoadTasks(rows, schedule);
  LoadSlots(rows, schedule);
  LoadProgress(rows, schedule);
  LoadHistory(rows, schedule.meta);
  SyncReviewInterval(rows, schedule.meta);
  return schedule;
}

db::Query<model::AutoOpsTask> ScheduledTasks(const ProjectRows& rows) {
  return rows.Of<model::AutoOpsTask>().Where("status != ?", model::TaskStatus::kPlanning);
}

}  // namespace loom::corvane::autoops
