#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::agent {

struct SubTaskDef {
  std::string title;
  std::string description;
  std::string task_type;  // Asked to be a TaskType, but not checked.
  int64_t priority = 0;   // From 1, the highest, to 10.
  std::string agent_role;
  std::string goal;                                    // For the coding agent.
  std::optional<std::vector<std::string>> depends_on;  // Titles; absent when the model gave none.
};
JSON_FIELDS(SubTaskDef, title, description, task_type, priority,
            OMIT_EMPTY(agent_role, goal, depends_on));

struct DecomposeResult {
  std::vector<SubTaskDef> sub_tasks;  // Never empty.
  std::string phase;
  std::string notes;
};
JSON_FIELDS(DecomposeResult, sub_tasks, OMIT_EMPTY(phase, notes));

// Reads a model's plan, which may stand in a code fence or in prose.
Result<DecomposeResult> ParseDecomposeResult(std::string_view reply);

// Turns a broad goal into sub-tasks with one model call, billed to the context's project.
// Thread-safe and cheap to copy.
class Decomposer {
 public:
  explicit Decomposer(llm::Gateway& llm) : llm_(llm) {}

  Result<DecomposeResult> DecomposeGoal(const Context& ctx, std::string_view goal,
                                        std::string_view project_context) const;
  Result<DecomposeResult> DesignPhaseTasks(const Context& ctx, std::string_view phase,
                                           std::string_view project_context) const;

 private:
  Result<std::string> Ask(const Context& ctx, std::string_view rules, std::string question) const;

  llm::Gateway& llm_;
};

}  // namespace loom::corvane::agent
