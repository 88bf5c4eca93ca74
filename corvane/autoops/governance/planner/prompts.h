// The prompts that are put together from a task and its workspace, without a model call.
#pragma once

#include <string>
#include <vector>

#include "corvane/autoops/governance/planner/planned_tasks.h"

namespace loom::corvane::autoops {

// What the coding agent is told once the planning is done.
Result<std::string> BuildFinalPrompt(const TaskWorkspace& workspace, bool use_test_playbook);

// The system messages of the chats. What cannot be read is left empty.

// For settling the requirements.
std::string AlignChatPrompt(const model::AutoOpsTask& task);
// For reviewing the PRD and the TAD.
std::string ReviewChatPrompt(const TaskWorkspace& workspace);
// For drafting a change to the software of the task that `task` refers to. `warnings` are the
// user's earlier improper requests, each let go of as it is joined.
std::string ModifyChatPrompt(const Context& ctx, const PlannedTasks& tasks, const TaskRef& task,
                             std::vector<std::string> warnings);

}  // namespace loom::corvane::autoops
