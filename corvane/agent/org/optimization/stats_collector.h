#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/fields.h"
#include "corvane/model/agent_run.h"

namespace loom::corvane::agent {

// Both ends belong to it.
struct StatsWindow {
  Time start;
  Time end;
};

// The stretch of time that the statistics usually cover.
inline constexpr int kStandardWindowDays = 90;

StatsWindow LastDays(Time now, int days = kStandardWindowDays);

// What a statistics record was made for.
struct WindowType {
  static constexpr auto kMilestone = "milestone";
  static constexpr auto kGlobal = "global";
  static constexpr auto kQuery = "query";
  static constexpr auto kSkill = "skill";
};

struct StatsRequest {
  std::string agent_id;  // Empty for all agents.
  std::string skill_id;  // Only copied into the result.
  StatsWindow window;
  std::string window_type = WindowType::kMilestone;
};

struct GlobalSummary {
  int64_t total_agents = 0;  // Of all time; the rest is of the window.
  int64_t total_runs = 0;
  int64_t total_tokens = 0;
  double total_cost = 0;
};
JSON_FIELDS(GlobalSummary, total_agents, total_cost, total_runs, total_tokens);

// Turns the record of agent runs into statistics. A secondary figure that cannot be read is logged
// and left at zero. Thread-safe.
class StatsCollector {
 public:
  explicit StatsCollector(db::Database db) : db_(std::move(db)) {}

  Result<model::AgentRunStats> CollectAgentStats(const Context& ctx,
                                                 const StatsRequest& request) const;
  // A record for each agent that finished a run in the window.
  Result<std::vector<model::AgentRunStats>> CollectAllAgentsStats(const Context& ctx,
                                                                  StatsWindow window) const;
  // The records of the agents that hold the skill, merged.
  Result<model::AgentRunStats> CollectSkillStats(const Context& ctx, std::string_view skill_id,
                                                 StatsWindow window) const;
  GlobalSummary GetGlobalSummary(const Context& ctx, StatsWindow window) const;

  // These count the completed and the failed runs of all time.
  Result<int64_t> GetTotalRuns(const Context& ctx) const;
  Result<int64_t> GetTotalRunsForAgent(const Context& ctx, std::string_view agent_id) const;
  Result<int64_t> GetTotalRunsForSkill(const Context& ctx, std::string_view skill_id) const;

  Result<void> SaveStats(const Context& ctx, model::AgentRunStats stats) const;

  // Empty when there is no such agent.
  std::string AgentName(const Context& ctx, std::string_view agent_id) const;

 private:
  db::Query<model::AgentRun> FinishedRuns(const Context& ctx) const;

  const db::Database db_;
};

// Sums the counts, and weighs the means by each record's runs. Percentiles, rework and errors
// cannot be merged and stay empty.
model::AgentRunStats MergeStats(const std::vector<model::AgentRunStats>& records,
                                std::string_view skill_id);

}  // namespace loom::corvane::agent
