// What the model is told when it is to optimise.
#pragma once

#include <string>
#include <vector>

#include "corvane/agent/org/optimization/stats_collector.h"
#include "corvane/agent/org/optimization/vocabulary.h"
#include "corvane/model/agent_run.h"
#include "corvane/model/skill.h"

namespace loom::corvane::agent {

struct RegularOptimizeInput {
  OptimizationTarget target;
  model::AgentRunStats stats;
  std::string current_prompt;     // Of an agent.
  std::string current_skill_def;  // Of a skill.
  std::vector<std::string> recent_logs;
};

// A skill's notes are shown to the model cut to this many bytes, on a character's boundary.
inline constexpr size_t kShownSkillNotesBytes = 100;

struct DeepOptimizeInput {
  StatsWindow window;
  std::vector<model::AgentRunStats> all_agent_stats;
  GlobalSummary global_summary;
  std::string flow_topology;
  std::vector<model::Skill> all_skills;
  std::string custom_prompt;  // The user's own direction.
  std::string depth;
};

// What is empty in the input has no section.
std::string BuildRegularPrompt(const RegularOptimizeInput& input);
std::string BuildDeepPrompt(const DeepOptimizeInput& input);

}  // namespace loom::corvane::agent
