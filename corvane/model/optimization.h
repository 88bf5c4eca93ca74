#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/time.h"
#include "base/db/table.h"
#include "base/json/fields.h"

namespace loom::corvane::model {

// How single agents are optimised.
struct RegularOptimizationConfig {
  bool enabled = false;
  std::vector<int64_t> run_milestones;  // The run counts at which an agent is optimised.
  std::string prompt;
  bool auto_apply = false;
};
JSON_FIELDS(RegularOptimizationConfig, enabled, run_milestones, prompt, auto_apply);

// How the project as a whole is optimised.
struct DeepOptimizationConfig {
  bool enabled = false;
  std::string cron_expr;
  std::string depth;
  std::string prompt;
  double max_cost = 0;  // In yuan.
  bool auto_apply = false;
  int64_t min_data_points = 0;  // The fewest runs worth analysing.
};
JSON_FIELDS(DeepOptimizationConfig, enabled, cron_expr, depth, prompt, max_cost, auto_apply,
            min_data_points);

// The value of the LocalSetting "agent_optimization".
struct OptimizationSettings {
  RegularOptimizationConfig regular;
  DeepOptimizationConfig deep;
  std::vector<std::string> excluded_agents;
  std::vector<std::string> excluded_skills;
  bool notification_enabled = false;
};
JSON_FIELDS(OptimizationSettings, regular, deep, excluded_agents, excluded_skills,
            notification_enabled);

// One improvement that an optimisation proposes.
struct Suggestion {
  std::string target_type;
  std::string target_id;
  std::string target_name;
  std::string issue;
  std::string severity;
  std::string action;
  std::string expected_improvement;
  bool auto_applicable = false;
  std::string optimized_content;
};
JSON_FIELDS(Suggestion, target_type, target_id, target_name, issue, severity, action,
            expected_improvement, auto_applicable, optimized_content);

// A regular optimisation has one target; a deep one covers the project.
struct OptimizationLevel {
  static constexpr auto kRegular = "regular";
  static constexpr auto kDeep = "deep";
};

// The result of optimising an agent, a skill or a whole project.
struct OptimizationReport {
  uint64_t id = 0;
  std::string report_id;
  std::string level;  // An OptimizationLevel.
  std::string trigger_type;
  std::string target_type;
  std::string target_id;
  std::string target_name;
  std::optional<Time> stats_window_start;
  std::optional<Time> stats_window_end;
  int64_t run_count = 0;
  std::string summary;
  std::string suggestions;  // JSON list of Suggestion.
  std::string optimized_prompt;
  std::string optimized_skills;  // JSON object of proposed skill changes.
  std::string optimized_flow;    // JSON object of a proposed flow change.
  bool auto_applied = false;
  std::optional<Time> applied_at;
  std::string applied_by;
  double optimization_cost = 0;  // In yuan.
  int64_t duration_ms = 0;
  std::string feedback;
  std::optional<bool> is_effective;  // Absent until judged.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<OptimizationReport>& Table();
};

}  // namespace loom::corvane::model
