#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "corvane/agent/org/optimization/setting_row.h"
#include "corvane/config/row_room.h"
#include "corvane/model/optimization.h"

namespace loom::corvane::agent {

inline constexpr std::string_view kOptimizationSettingsKey = "agent_optimization";
inline constexpr std::array<int64_t, 4> kDefaultRunMilestones{3, 10, 40, 200};

model::OptimizationSettings DefaultOptimizationSettings();

// The engine's optimisation settings, in memory and in their row. Thread-safe.
class OptimizationSettingsStore {
 public:
  // What the row keeps counts in `rows` as no project's.
  OptimizationSettingsStore(db::Database db, bool multi_project, const config::RowRoom& rows)
      : row_(std::move(db), kOptimizationSettingsKey, multi_project), rows_(rows) {}

  model::OptimizationSettings GetSettings() const;
  // Keys that the row lacks become zero, not their default. A failure changes nothing.
  Result<void> LoadSettings(const Context& ctx);
  // The settings apply even when they could not be stored, but not when a value longer than the
  // stored one is refused by `rows`: then nothing changes. Gives them back, as saved.
  Result<model::OptimizationSettings> SaveSettings(const Context& ctx,
                                                   model::OptimizationSettings settings);

 private:
  void Replace(model::OptimizationSettings settings);

  const SettingRow row_;
  const config::RowRoom& rows_;
  std::mutex saving_;  // Keeps the row in step with the memory, without holding up readers.
  mutable std::mutex mutex_;
  model::OptimizationSettings settings_ = DefaultOptimizationSettings();
};

}  // namespace loom::corvane::agent
