#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "corvane/agent/org/optimization/setting_row.h"
#include "corvane/agent/org/optimization/vocabulary.h"

namespace loom::corvane::agent {

// The highest run milestone that each agent and skill has used up, kept across restarts. Trouble
// with the row is logged. Thread-safe.
class MilestoneWatermarks {
 public:
  MilestoneWatermarks(db::Database db, bool multi_project)
      : row_(std::move(db), "agent_optimization_milestone_watermarks", multi_project) {}

  void Load(const Context& ctx);

  // Uses up the highest unused milestone that the target's runs have reached, and with it all lower
  // ones. No two callers get the same.
  std::optional<int64_t> Claim(const Context& ctx, const OptimizationTarget& target,
                               std::span<const int64_t> milestones);

 private:
  using Marks = std::map<std::string, int64_t>;

  void Persist(const Context& ctx) const;

  const SettingRow row_;
  std::mutex mutex_;  // Also held while storing, so that the row never falls behind.
  Marks marks_;       // By "<type>:<id>".
};

}  // namespace loom::corvane::agent
