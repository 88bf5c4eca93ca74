// A project's plan: its tasks, a ring of time slots that says how often each gets a round, and the
// notes and counters that rounds leave.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::autoops {

inline constexpr size_t kDefaultSlotCount = 10;
inline constexpr int64_t kDefaultReviewEveryRounds = 20;
inline constexpr size_t kRoundHistoryLength = 30;
inline constexpr int64_t kMaxRoundSeconds = 7200;

// How a suspended task is taken up again.
struct ResumeMode {
  static constexpr auto kClean = "clean";
  static constexpr auto kAdjusted = "adjusted";
  static constexpr auto kReplanned = "replanned";
};

struct ScheduleTask {
  std::string task_id;
  std::string name;
  std::string description;
  std::string done_when;
  std::string priority;           // A model::TaskPriority.
  int64_t time_slice_weight = 0;  // Slots in the ring; at least one is given.
  std::string engine_type;        // A model::EngineType.
  int64_t time_limit_sec = 0;
  std::string prompt_override;
  std::string role_id;  // The agent that runs the task.
  std::vector<std::string> kb_ids;
  std::string model;
  std::string task_kind;
  std::string ref_task_id;
  bool use_test_playbook = false;
  bool finished = false;
  std::optional<Time> finished_at;
  int64_t total_rounds = 0;
  int64_t total_elapsed_sec = 0;
  std::string interrupt_reason;
  std::optional<Time> suspended_at;
  std::string resume_mode;        // A ResumeMode.
  std::string acceptance_status;  // A model::AcceptanceStatus.
  int64_t redo_count = 0;
  int64_t reject_count = 0;
  int64_t fail_count = 0;
  std::string status;  // A model::TaskStatus.

  // Whether the task gets slots and rounds: it is neither over nor waiting for a person.
  bool Schedulable() const;
};
JSON_FIELDS(ScheduleTask, task_id, name, description, done_when, priority, time_slice_weight,
            engine_type, time_limit_sec,
            OMIT_EMPTY(prompt_override, role_id, kb_ids, model, task_kind, ref_task_id,
                       use_test_playbook),
            finished, OMIT_EMPTY(finished_at), total_rounds, total_elapsed_sec,
            OMIT_EMPTY(interrupt_reason, suspended_at, resume_mode, acceptance_status, redo_count,
                       reject_count, fail_count, status));

// What a task's latest round hands to its next one.
struct TaskProgress {
  std::string progress_text;
  std::string task_summary;
  int64_t round_count = 0;
  int64_t last_round_no = 0;

  bool operator==(const TaskProgress&) const = default;
};
JSON_FIELDS(TaskProgress, progress_text, task_summary, round_count, last_round_no);

struct TaskStat {
  int64_t total_rounds = 0;
  int64_t total_elapsed_sec = 0;
  int64_t success_count = 0;
  int64_t fail_count = 0;
};
JSON_FIELDS(TaskStat, total_rounds, total_elapsed_sec, success_count, fail_count);

struct RoundBrief {
  int64_t round_no = 0;
  std::string mode;  // A model::RoundMode.
  std::string task_id;
  std::string status;
};
JSON_FIELDS(RoundBrief, round_no, mode, OMIT_EMPTY(task_id), status);

struct ScheduleMeta {
  int64_t run_count = 0;       // Task and review rounds; the next round's number is one more.
  int64_t task_run_count = 0;  // The position in the ring.
  std::map<std::string, int64_t> task_run_counts;
  int64_t review_fail_count = 0;
  bool free_mode = false;
  int64_t last_review_round = 0;
  int64_t review_every_rounds = kDefaultReviewEveryRounds;
  bool review_requested = false;
  int64_t free_round_count = 0;
  std::map<std::string, TaskStat> task_stats;
  std::vector<RoundBrief> round_history;  // Oldest first.
  double trust_score = 0;
};
JSON_FIELDS(ScheduleMeta, run_count, task_run_count, task_run_counts, review_fail_count, free_mode,
            last_review_round, review_every_rounds, review_requested, free_round_count, task_stats,
            round_history, trust_score);

// A value. Pointers to its tasks hold until `tasks` is changed.
struct Schedule {
  std::vector<ScheduleTask> tasks;
  std::vector<std::string> slots = std::vector<std::string>(kDefaultSlotCount);  // "" is empty.
  std::map<std::string, TaskProgress> progress;
  ScheduleMeta meta;
  int64_t version = 1;

  // Null for an unknown id.
  const ScheduleTask* FindTask(std::string_view task_id) const;
  ScheduleTask* FindTask(std::string_view task_id);
  // Whether there are tasks and none is left to finish.
  bool AllFinished() const;
};
JSON_FIELDS(Schedule, tasks, slots, progress, meta, version);

// Weighted round robin: the task of the `counter`th slot among those that hold a schedulable task.
// Null when there is no such slot.
ScheduleTask* PickTaskForRound(Schedule& schedule, int64_t counter);

// Marks the task as accepted and books its totals. An unknown id changes nothing.
void MarkTaskFinished(Schedule& schedule, std::string_view task_id, Time now);

// A schedule of `tasks` with freshly dealt slots. It takes over the counters of `previous`, which
// may be null, and the notes of the tasks that stay.
Schedule RebuildSchedule(std::vector<ScheduleTask> tasks, const Schedule* previous);

// The ids of the schedulable tasks that own no slot.
std::vector<std::string> MissingTaskSlots(const Schedule& schedule);

// A stored task as the schedule holds it, its texts moved out of the row, and the row that stores a
// new one.
ScheduleTask TaskFromRow(model::AutoOpsTask row);
model::AutoOpsTask TaskToRow(std::string_view project_id, const ScheduleTask& task);

}  // namespace loom::corvane::autoops
