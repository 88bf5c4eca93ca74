#include "corvane/agent/org/optimization/settings_store.h"

#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/agent/org/optimization/vocabulary.h"

namespace loom::corvane::agent {

using model::OptimizationSettings;

OptimizationSettings DefaultOptimizationSettings() {
  return {
      .regular = {.enabled = true,
                  .run_milestones = {kDefaultRunMilestones.begin(), kDefaultRunMilestones.end()}},
      .deep = {.enabled = true,
               .depth = OptimizationDepth::kStandard,
               .max_cost = 10,
               .min_data_points = 50},
      .notification_enabled = true};
}

OptimizationSettings OptimizationSettingsStore::GetSettings() const {
  const std::lock_guard lock(mutex_);
  return settings_;
}

Result<void> OptimizationSettingsStore::LoadSettings(const Context& ctx) {
  const auto stored = TRY(row_.Find(ctx));
  if (!stored) {
    Replace(DefaultOptimizationSettings());
    return {};
  }
  Replace(
      TRY(json::Decode<OptimizationSettings>(stored->value), "unmarshal optimization settings"));
  log::Info("optimization settings loaded");
  return {};
}

Result<void> OptimizationSettingsStore::SaveSettings(const Context& ctx,
                                                     const OptimizationSettings& settings) {
  const std::lock_guard lock(saving_);
  Replace(settings);
  const auto stored = TRY(row_.Find(ctx));
  return row_.Store(ctx, stored, json::Encode(settings));
}

void OptimizationSettingsStore::Replace(OptimizationSettings settings) {
  const std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

}  // namespace loom::corvane::agent
