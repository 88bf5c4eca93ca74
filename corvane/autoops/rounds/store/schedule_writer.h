#pragma once

#include <cstdint>

#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// Writes a schedule back. It remembers what the tables held, and of the tasks writes only what has
// changed since, so that nothing is undone that people did while the round ran. Of each task it
// remembers only what it compares, not the texts, which a round never writes back.
class ScheduleWriter {
 public:
  ScheduleWriter(ProjectRows rows, const Schedule& loaded);

  // The counters, the task set (see SyncTaskSetDiff), the tasks, the slots and the notes. The first
  // failure is logged, and leaves the later parts as they were.
  Result<void> Save(Schedule& schedule);

 private:
  // Lends the long texts of the tasks to the JSON that it stores, and takes them back.
  Result<void> SaveCounters(Schedule& schedule) const;
  Result<void> SaveTasks(const Schedule& schedule);
  Result<void> SaveSlots(const Schedule& schedule) const;
  Result<void> SaveProgress(const Schedule& schedule) const;

  ProjectRows rows_;
  Schedule stored_;
};

// Makes the project's next round a review, and gives the number that it is expected to have.
Result<int64_t> RequestReview(const ProjectRows& rows);

// Stored before a review runs, so that one that crashes is not due again at once. These two log
// their failures.
void SaveLastReviewRound(const ProjectRows& rows, int64_t round_no);
void ClearReviewRequest(const ProjectRows& rows);

}  // namespace loom::corvane::autoops
