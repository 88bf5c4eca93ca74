#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "corvane/model/base_feature.h"
#include "corvane/model/feature_flag.h"

namespace loom::corvane::featureflag {

// Keeps one switch per project and feature (a `model::FeatureKey`). Thread-safe.
class FeatureFlagService {
 public:
  explicit FeatureFlagService(db::Database db) : db_(std::move(db)) {}

  // A mandatory feature is always on. One whose switch is missing or unreadable has its default.
  bool IsEnabled(const Context& ctx, uint64_t project_id, std::string_view key) const;
  // Whether a stored switch says on, whatever the default.
  bool IsSwitchedOn(const Context& ctx, uint64_t project_id, std::string_view key) const;
  // The gate of a handler: code 3000 with `refusal` when the feature is off.
  Result<void> RequireEnabled(const Context& ctx, uint64_t project_id, std::string_view key,
                              std::string refusal) const;

  // A key that is neither in the catalogue nor stored changes nothing and is no error.
  Result<void> Enable(const Context& ctx, uint64_t project_id, std::string_view key) const;
  // Refuses a mandatory feature with code 3000.
  Result<void> Disable(const Context& ctx, uint64_t project_id, std::string_view key) const;

  // In the order of the keys, completed from the catalogue. A project without switches first gets
  // the defaults.
  Result<std::vector<model::FeatureFlag>> ListFlags(const Context& ctx, uint64_t project_id) const;
  // Puts every feature of the catalogue back to its default, and lists.
  Result<std::vector<model::FeatureFlag>> InitDefaults(const Context& ctx,
                                                       uint64_t project_id) const;

 private:
  enum class Existing { kKeep, kReset };

  Result<void> WriteDefaults(const Context& ctx, uint64_t project_id, Existing existing) const;
  Result<void> Switch(const Context& ctx, uint64_t project_id, std::string_view key,
                      bool enabled) const;
  db::Query<model::FeatureFlag> OfProject(const Context& ctx, uint64_t project_id) const;

  const db::Database db_;
};

}  // namespace loom::corvane::featureflag
