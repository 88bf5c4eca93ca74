/*
 * Writes a schedule back to its tables by comparing it with an outline of what they last held.
 * Save stores the counters, the task set, the tasks, the slots and the progress in that order, and
 * stops at the first failure. No transaction spans these parts, so what was written before a
 * failure stays written, and the outline has to follow the task rows one by one. The functions at
 * the end change single fields of the counters row for reviews.
 */
#include "corvane/autoops/rounds/store/schedule_writer.h"

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "corvane/autoops/rounds/store/task_set_sync.h"
#include "corvane/model/auto_ops_meta.h"

namespace loom::corvane::autoops {
namespace {

using model::TaskStatus;

struct Counter {
  const char* column;
  int64_t ScheduleTask::* member;
};

// Changes and Outline both walk this list, so a counter added here is compared and remembered
// alike. One that Outline missed would be remembered as 0, and its whole total would be added
// again at each save.
constexpr std::array<Counter, 5> kCounters{{{"round_count", &ScheduleTask::total_rounds},
                                            {"total_elapsed", &ScheduleTask::total_elapsed_sec},
                                            {"fail_count", &ScheduleTask::fail_count},
                                            {"redo_count", &ScheduleTask::redo_count},
                                            {"reject_count", &ScheduleTask::reject_count}}};

// Passes a step's outcome on, and logs its failure.
template <typename T>
Result<T> Logged(Result<T> outcome, std::string_view message, log::Fields fields) {
  log::WarnIfFailed(outcome, message, fields);
  return outcome;
}

// A counter that rose is raised by as much, from whatever it holds by now.
db::Assignments Changes(const ScheduleTask& stored, const ScheduleTask& task) {
  db::Assignments changes;
  for (const auto& [column, member] : kCounters) {
    // Remembered 4 and now 6 is a rise of 2: a column that someone else has brought to 5 in the
    // meantime becomes 7, not 6.
    const int64_t rise = task.*member - stored.*member;
    if (rise > 0) {
      // COALESCE makes a NULL column count as 0, since NULL plus a number stays NULL in SQL.
      changes.push_back({column, db::Expr(fmt::format("COALESCE({}, 0) + ?", column), rise)});
    } else if (rise < 0) {
      // A counter that fell, from 3 to 0 for example, is set outright, whatever the column holds
      // by now.
      changes.push_back({column, task.*member});
    }
  }
  // Only the step from unfinished to finished is written. The status is decided inside the UPDATE,
  // so one of the immutable terminal statuses set during the round is kept, while `finished`
  // becomes true all the same.
  if (task.finished && !stored.finished) {
    changes.push_back({"finished", true});
    changes.push_back(
        {"status", db::Expr("CASE WHEN status IN ? THEN status ELSE ? END",
                            model::kImmutableTerminalTaskStatuses, TaskStatus::kFinished)});
    if (task.finished_at) changes.push_back({"finished_at", *task.finished_at});
  }
  return changes;
}

// What a save compares a task by, and what SyncTaskSetDiff finds it by.
ScheduleTask Outline(const ScheduleTask& task) {
  // The members not copied here keep their defaults, so an outline serves for comparing and must
  // not be written back as a task.
  ScheduleTask outline{
      .task_id = task.task_id, .finished = task.finished, .finished_at = task.finished_at};
  for (const Counter& counter : kCounters) outline.*counter.member = task.*counter.member;
  return outline;
}

// The progress is copied with its texts, unlike the tasks, because SaveProgress compares whole
// entries.
Schedule Outline(const Schedule& schedule) {
  Schedule outline{.slots = schedule.slots,
                   .progress = schedule.progress,
                   .meta = schedule.meta,
                   .version = schedule.version};
  outline.tasks.reserve(schedule.tasks.size());
  for (const ScheduleTask& task : schedule.tasks) outline.tasks.push_back(Outline(task));
  return outline;
}

// The long texts of a task, by their members in its JSON.
constexpr std::array<std::pair<std::string_view, std::string ScheduleTask::*>, 3> kLongTexts{
    {{"description", &ScheduleTask::description},
     {"done_when", &ScheduleTask::done_when},
     {"prompt_override", &ScheduleTask::prompt_override}}};

// The schedule's JSON. The long texts of its tasks are lent to the value that is written, in the
// places that stand-ins keep for them, and taken back from it once it is written; so that a round
// holds them once beside the text rather than twice.
std::string EncodeSchedule(Schedule& schedule) {
  // A loan finds its text by task index and member, never by looking for the dash, so a text that
  // is itself "-" comes back unharmed.
  struct Loan {
    size_t task;
    std::string_view key;
    std::string ScheduleTask::* member;
    std::string text;
  };
  std::vector<Loan> loans;
  for (size_t at = 0; at < schedule.tasks.size(); ++at) {
    for (const auto& [key, member] : kLongTexts) {
      // A stand-in that is not empty, since some of these members are left out when empty.
      std::string& text = schedule.tasks[at].*member;
      if (!text.empty()) loans.push_back({at, key, member, std::exchange(text, "-")});
    }
  }
  // This copies the schedule while the dashes stand in it, so the long texts are not copied; they
  // are moved in below, before the value is encoded.
  Json value = schedule;
  const std::span<Json> tasks = value.Find("tasks")->items();
  for (Loan& loan : loans) tasks[loan.task].Set(loan.key, std::move(loan.text));
  std::string encoded = value.Encode();
  // Until this loop has run, the caller's tasks hold dashes instead of their texts. A return added
  // between the lending and this point would leave them so.
  for (const Loan& loan : loans) {
    schedule.tasks[loan.task].*loan.member = tasks[loan.task].Find(loan.key)->TakeString();
  }
  return encoded;
}

// Needs to run after the updates: it reads back which of the newly finished tasks still have a
// protected status. A failed read only means that nothing is logged.
void LogKeptTerminals(const ProjectRows& rows, const std::vector<std::string>& finished_ids) {
  if (finished_ids.empty()) return;
  const auto kept = rows.Of<model::AutoOpsTask>()
                        .Where("task_id IN ? AND status IN ?", finished_ids,
                               model::kImmutableTerminalTaskStatuses)
                        .Order("task_id")
                        .Pluck<std::string>("task_id || '=' || status");
  if (!kept || kept->empty()) return;
  log::Info(
      "auto-ops: 轮末写回按终态保护保留了人工/机器终态 status（未被改写成 finished，"
      "ISSUE-W4-71 面 F-37）",
      {{"project_id", rows.project_id},
       {"kept_terminals", *kept},
       {"count", kept->size()},
       {"refused_status", TaskStatus::kFinished}});
}

}  // namespace

// `loaded` has to be the schedule as it was read. Changes made to it before this point would count
// as stored already and never reach the task rows.
ScheduleWriter::ScheduleWriter(ProjectRows rows, const Schedule& loaded)
    : rows_(std::move(rows)), stored_(Outline(loaded)) {}

Result<void> ScheduleWriter::Save(Schedule& schedule) {
  const log::Fields project = {{"project_id", rows_.project_id}};
  TRY(Logged(SaveCounters(schedule), "save schedule counters failed", project));
  TRY(Logged(SyncTaskSetDiff(rows_, stored_, schedule), "sync task set diff failed", project));
  TRY(SaveTasks(schedule));
  TRY(SaveSlots(schedule));
  TRY(SaveProgress(schedule));
  // Reached only when all parts were saved. After a failure the old progress is still remembered,
  // so the next Save writes the changed entries again, with whole values rather than rises.
  stored_ = Outline(schedule);
  return {};
}

Result<void> ScheduleWriter::SaveCounters(Schedule& schedule) const {
  const ScheduleMeta& meta = schedule.meta;
  model::AutoOpsMeta row{.project_id = rows_.project_id,
                         .run_count = meta.run_count,
                         .task_run_count = meta.task_run_count,
                         .task_run_counts = json::Encode(meta.task_run_counts),
                         .review_fail_count = meta.review_fail_count,
                         .free_mode = meta.free_mode,
                         .last_review_round = meta.last_review_round,
                         .review_every_rounds = meta.review_every_rounds,
                         .free_round_count = meta.free_round_count,
                         .schedule_json = EncodeSchedule(schedule)};
  // The review request and the guard pause have writers of their own.
  db::Assignments changes;
  // When the row exists, only these columns are overwritten, so a review requested while the round
  // ran is not lost.
  for (const char* column : {"run_count", "task_run_count", "task_run_counts", "review_fail_count",
                             "free_mode", "free_round_count", "last_review_round",
                             "review_every_rounds", "schedule_json", "updated_at"}) {
    changes.push_back(db::Excluded(column));
  }
  return rows_.db.Upsert(rows_.ctx, row, {"project_id"}, changes);
}

Result<void> ScheduleWriter::SaveTasks(const Schedule& schedule) {
  std::vector<std::string> newly_finished;
  for (const ScheduleTask& task : schedule.tasks) {
    ScheduleTask* stored = stored_.FindTask(task.task_id);
    // Without a remembered state there is no telling what rose, so such a task is passed over
    // here. It is remembered once the whole Save succeeds.
    if (!stored) continue;
    const db::Assignments changes = Changes(*stored, task);
    if (changes.empty()) continue;
    TRY(Logged(rows_.Task(task.task_id).Update(changes), "persist task failed",
               {{"project_id", rows_.project_id}, {"task_id", task.task_id}}));
    // Has to come before the outline is replaced below, after which the task would no longer look
    // newly finished.
    if (task.finished && !stored->finished) newly_finished.push_back(task.task_id);
    // At once: after a failure further on, the next Save must not add the same rise again.
    *stored = Outline(task);
  }
  LogKeptTerminals(rows_, newly_finished);
  return {};
}

Result<void> ScheduleWriter::SaveSlots(const Schedule& schedule) const {
  std::vector<model::AutoOpsSchedule> slots;
  // Empty slots get no row but still use up a number: "a", "", "b" gives rows 0 and 2, and
  // LoadSlots restores the gap.
  for (int64_t slot = 0; const std::string& task_id : schedule.slots) {
    if (!task_id.empty()) {
      slots.push_back({.project_id = rows_.project_id, .slot = slot, .task_id = task_id});
    }
    ++slot;
  }
  const log::Fields project = {{"project_id", rows_.project_id}};
  return rows_.db.Transaction(rows_.ctx, [&](const db::Database& tx) -> Result<void> {
    // The delete and the insert must both go through `tx`, so that they stand or fall together;
    // `rows_` would work outside the transaction.
    const ProjectRows rows{rows_.ctx, tx, rows_.project_id};
    TRY(Logged(rows.Of<model::AutoOpsSchedule>().Delete(), "clear schedules failed", project));
    return Logged(tx.CreateAll(rows.ctx, slots), "persist schedule slot failed", project);
  });
}

Result<void> ScheduleWriter::SaveProgress(const Schedule& schedule) const {
  for (const auto& [task_id, progress] : schedule.progress) {
    const auto stored = stored_.progress.find(task_id);
    // Unchanged notes cost no write. Entries that have gone from the schedule are not deleted
    // here.
    if (stored != stored_.progress.end() && stored->second == progress) continue;
    const model::AutoOpsProgress row{.task_id = task_id,
                                     .progress_text = progress.progress_text,
                                     .task_summary = progress.task_summary,
                                     .round_count = progress.round_count,
                                     .last_round_no = progress.last_round_no};
    const log::Fields task = {{"project_id", rows_.project_id}, {"task_id", task_id}};
    const auto updated =
        rows_.Of<model::AutoOpsProgress>()
            .Where("task_id = ?", task_id)
            .UpdateFrom(row, {"progress_text", "task_summary", "round_count", "last_round_no"});
    // No row matched, so this is the task's first note and it is inserted.
    if (TRY(Logged(updated, "update progress failed", task)) == 0) {
      TRY(Logged(rows_.Create(row), "persist progress failed", task));
    }
  }
  return {};
}

Result<int64_t> RequestReview(const ProjectRows& rows) {
  // A failed read does not stop the request; it only makes the expected number 1. With a highest
  // run_count of 7 the answer is 8.
  const auto run_count = rows.Of<model::AutoOpsMeta>().Aggregate<int64_t>("MAX(run_count)");
  model::AutoOpsMeta row{.project_id = rows.project_id, .review_requested = true};
  TRY(rows.db.Upsert(rows.ctx, row, {"project_id"}, {db::Excluded("review_requested")}));
  return run_count.value_or(0) + 1;
}

void SaveLastReviewRound(const ProjectRows& rows, int64_t round_no) {
  // SaveCounters writes this column too, from the schedule's meta, so a later Save replaces the
  // number with the one held there.
  model::AutoOpsMeta row{.project_id = rows.project_id, .last_review_round = round_no};
  log::ErrorIfFailed(
      rows.db.Upsert(rows.ctx, row, {"project_id"},
                     {db::Excluded("last_review_round"), db::Excluded("updated_at")}),
      "auto-ops: review 占位 last_review_round 落库失败（粘连风险，与 A22-OE4 同族）",
      {{"project_id", rows.project_id}, {"round_no", round_no}});
}

void ClearReviewRequest(const ProjectRows& rows) {
  // A plain update, unlike the upserts above: without a pending request it matches nothing and
  // creates no row.
  log::ErrorIfFailed(
      rows.Of<model::AutoOpsMeta>().Where("review_requested").Update({{"review_requested", false}}),
      "auto-ops: review_requested 清除失败（下一轮会重复进入 review，ISSUE-W4-06）",
      {{"project_id", rows.project_id}});
}

}  // namespace loom::corvane::autoops
