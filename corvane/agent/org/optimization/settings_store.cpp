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

Result<OptimizationSettings> OptimizationSettingsStore::SaveSettings(
    const Context& ctx, OptimizationSettings settings) {
  const std::lock_guard lock(saving_);
  // Written first and then taken on, failed or not, so that a long text is not held twice
  // beside its encoded form.
  const auto id = row_.FindID(ctx);
  Result<void> stored = Result<void>();
  if (!id) stored = id.error();
  const Result<uint64_t> kept = !id || !*id ? Result<uint64_t>(0) : row_.ValueBytes(ctx, **id);
  if (!kept) stored = kept.error();
  if (id && kept) {
    std::string value = json::Encode(settings);
    const uint64_t given = value.size();
    const auto store = [&] {
      stored = row_.Replace(ctx, *id, std::move(value));
      return Result<void>();
    };
    // The value takes the place of the stored one, whose bytes it gives back. Refused, it
    // changes nothing.
    TRY(given > *kept ? rows_.Keep(ctx, "", given - *kept, store) : store());
  }
  Replace(settings);
  TRY(stored);
  return settings;
}

void OptimizationSettingsStore::Replace(OptimizationSettings settings) {
  const std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

}  // namespace loom::corvane::agent
