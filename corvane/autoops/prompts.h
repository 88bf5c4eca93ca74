// The prompts of rounds, rendered from the schedule. A base prompt may place the sections itself
// with {{SCHEDULE_INFO}}, {{LAST_TASK_INFO}} and {{RESUME_INFO}}; otherwise they follow it.
#pragma once

#include <string>
#include <string_view>

#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// The task's own prompt, else its role's, else the project's, else one made from its description;
// with the schedule, the notes of its last round and, after an interruption, how to resume.
std::string BuildTaskPrompt(const ScheduleTask& task, const Schedule& schedule,
                            std::string_view role_prompt, std::string_view project_prompt);

std::string BuildReviewPrompt(const Schedule& schedule, std::string_view extra_context);
std::string BuildFreePrompt(const Schedule& schedule);

// Puts the outcome of a resume assessment into a finished prompt.
std::string BuildResumePromptWithInfo(std::string_view prompt, std::string_view resume_info);

}  // namespace loom::corvane::autoops
