#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/autonomy_level.h"

namespace loom::corvane::model {

// Whether a project is being worked on.
struct ProjectStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kPaused = "paused";
  static constexpr auto kStopped = "stopped";
};

// How much of a project runs by itself. Manual review runs no auto-ops.
struct RunMode {
  static constexpr auto kSemiAuto = "semi_auto";
  static constexpr auto kFullAuto = "full_auto";
  static constexpr auto kManualReview = "manual_review";
};

// A project and its auto-ops, budget and coding-agent settings; one row per project. Money is in
// yuan.
struct ProjectConfig {
  uint64_t id = 0;
  std::string project_id;
  std::string project_name;
  std::string company_name;
  std::string description;
  double budget_total = 0;
  double budget_used = 0;
  std::string run_mode;  // A RunMode.
  std::string status;    // A ProjectStatus.
  std::string config;    // JSON object of further settings.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  bool auto_ops_enabled = false;
  double ai_budget = 0;  // 0 means no limit.
  double ai_budget_used = 0;
  double budget_warn_pct = 0;  // Percentage of the AI budget at which a warning is raised.
  std::string terminate_goal;  // The project is closed once all of this is reached.
  std::string project_prompt;
  int64_t review_every_rounds = 0;
  bool parallel_enabled = false;
  std::string autonomy_level;     // An AutonomyLevel.
  std::string budget_categories;  // JSON object from a category to its amount.
  // JSON list of rules that route decisions to the red approval channel.
  std::string red_channel_rules;
  double trust_score = 0;
  std::string raci_default;  // JSON object from a letter (R, A, C, I) to a list of roles or users.
  int64_t resume_exempt_days = 0;  // A shorter interruption needs no assessment.
  int64_t max_parallel = 0;
  int64_t review_interval_sec = 0;  // 0 means the engine's default.
  int64_t tick_interval_sec = 0;    // 0 means the engine's default.
  int64_t default_interval_sec = 0;
  int64_t max_rounds = 0;       // 0 means no limit.
  std::string kestrix_command;  // Name or path of the coding agent.
  int64_t max_exec_sec = 0;
  std::string output_format;
  std::string permission_mode;
  int64_t tail_truncate_chars = 0;
  double single_round_max_budget = 0;
  int64_t jsonl_poll_interval_sec = 0;
  double price_input_per_million = 0;
  double price_cache_read_per_million = 0;
  double price_cache_write_per_million = 0;
  double price_output_per_million = 0;
  bool knowledge_review_enabled = false;
  bool degrade_enabled = false;
  // JSON list of degrade strategy names (for example "model_low_cost").
  std::string degrade_strategy;
  std::string strategy_json;  // Confirmed project strategy as a JSON object.
  bool skip_onboard_test = false;
  std::string owner_user_id;  // A platform user id, with or without a leading "u".

  static const db::Table<ProjectConfig>& Table();
};

}  // namespace loom::corvane::model
