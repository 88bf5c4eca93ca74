// A person's side of a project's task list. A task of another project is not found, and refusals
// are AppErrors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/tasks/resume_assessor.h"

namespace loom::corvane::autoops {

Result<void> RequireKnownEngine(std::string_view engine_type);

struct Injection {
  std::string note;  // Appended to the description.
};
JSON_FIELDS(Injection, note);

// What is absent stays as it is.
struct TaskEdit {
  std::optional<std::string> priority;
  std::optional<std::string> engine_type;
  std::optional<int64_t> time_limit;
  std::optional<std::string> prompt_override;
  std::optional<std::string> model;
  std::optional<bool> use_test_playbook;
  // A waiting or running task may be paused, and an escalated one finished or cancelled.
  std::optional<std::string> status;
  std::string status_reason;
  Injection inject;
};
JSON_FIELDS(TaskEdit, priority, engine_type, time_limit, prompt_override, model, use_test_playbook,
            status, status_reason, inject);

struct EditOutcome {
  Json written = Json::Object();  // The columns, for the audit trail.
  std::string from_status;
  std::string closed_as;  // Empty unless the edit closed the task.
};

Result<EditOutcome> EditTask(const ProjectRows& rows, std::string_view task_id,
                             const TaskEdit& edit);

// After an edit that closed the task: takes it out of the schedule's slots, and notes who closed it
// and why. Failures are only noted.
void ConcludeManualClose(const ProjectRows& rows, std::string_view task_id,
                         const EditOutcome& outcome, std::string_view reason,
                         std::string_view operator_name);

// Gives the number of slots that the task held.
Result<int64_t> DetachTaskSlotsDurable(const ProjectRows& rows, std::string_view task_id);

// Only while the task is being planned.
Result<void> AbandonPlannedTask(const ProjectRows& rows, std::string_view task_id,
                                std::string_view reason, std::string_view operator_name);

// These two send an unfinished task back into the rotation, an escalated one with fresh reworks,
// and give its resume mode. The second does without an assessment, and is noted in the change log.
Result<std::string> ResumeTask(const ProjectRows& rows, const ResumeAssessor& assessor,
                               std::string_view task_id);
Result<std::string> ForceResumeTask(const ProjectRows& rows, std::string_view task_id,
                                    std::string note, std::string_view operator_name);

}  // namespace loom::corvane::autoops
