/*
 * Answers whether a feature is on for a project and changes its switch, by combining the stored
 * rows with the catalogue in `model`. Reads go through OfProject, which limits them to one
 * project, and fall back on the catalogue where a row is missing. Enable and Disable share Switch,
 * which has WriteDefaults create missing catalogue rows before it updates the one asked for.
 * ListFlags and InitDefaults use WriteDefaults too, and differ in whether switches that exist are
 * kept or reset.
 */
#include "corvane/service/featureflag/feature_flag_service.h"

#include "corvane/errors/errors.h"

namespace loom::corvane::featureflag {
namespace {

using model::BaseFeature, model::FeatureFlag;

// Changes only the flag in memory, not its row. A stored key that the catalogue lacks is still
// listed, with the key as its name and 其它 as its category.
void CompleteFromCatalogue(FeatureFlag& flag) {
  const BaseFeature unknown{.name = flag.feature_key, .category = "其它"};
  const BaseFeature* known = model::FeatureMeta(flag.feature_key);
  const BaseFeature& feature = known != nullptr ? *known : unknown;
  flag.name = feature.name;
  flag.category = feature.category;
  flag.mandatory = feature.mandatory;
  // A mandatory feature is listed as on even where its row says off, which agrees with IsEnabled.
  flag.enabled = flag.enabled || feature.mandatory;
}

}  // namespace

bool FeatureFlagService::IsEnabled(const Context& ctx, uint64_t project_id,
                                   std::string_view key) const {
  if (model::IsMandatoryFeature(key)) return true;
  const auto flag = OfProject(ctx, project_id).Where("feature_key = ?", key).FirstOrNone();
  // The first test catches a failed query, the second a missing row. Both give the default, so a
  // failing database does not turn off a feature that is on by default.
  if (!flag || !flag->has_value()) return model::DefaultFeatureEnabled(key);
  return flag->value().enabled;
}

bool FeatureFlagService::IsSwitchedOn(const Context& ctx, uint64_t project_id,
                                      std::string_view key) const {
  // A failed query counts as off here. A mandatory feature without a row is off as well, unlike in
  // IsEnabled.
  return OfProject(ctx, project_id)
      .Where("feature_key = ? AND enabled", key)
      .Exists()
      .value_or(false);
}

Result<void> FeatureFlagService::RequireEnabled(const Context& ctx, uint64_t project_id,
                                                std::string_view key, std::string refusal) const {
  if (IsEnabled(ctx, project_id, key)) return {};
  return AppError(kErrForbidden, std::move(refusal));
}

Result<void> FeatureFlagService::Enable(const Context& ctx, uint64_t project_id,
                                        std::string_view key) const {
  TRY(Switch(ctx, project_id, key, true), "enable feature {}", key);
  return {};
}

Result<void> FeatureFlagService::Disable(const Context& ctx, uint64_t project_id,
                                         std::string_view key) const {
  // The refusal takes its name from the catalogue, so a key that IsMandatoryFeature accepts must
  // have an entry there.
  if (model::IsMandatoryFeature(key)) {
    return AppErrorf(kErrForbidden, "「{}」为安全底线功能，不允许关闭",
                     model::FeatureMeta(key)->name);
  }
  TRY(Switch(ctx, project_id, key, false), "disable feature {}", key);
  return {};
}

Result<std::vector<FeatureFlag>> FeatureFlagService::ListFlags(const Context& ctx,
                                                               uint64_t project_id) const {
  const auto stored = OfProject(ctx, project_id).Order("feature_key");
  auto flags = TRY(stored.Find(), "list flags");
  // Only a project with no rows at all is filled. One that has some rows lists just those.
  if (flags.empty()) {
    // Not a reset, which could undo a switch made just now.
    TRY(WriteDefaults(ctx, project_id, Existing::kKeep), "init defaults");
    flags = TRY(stored.Find(), "list flags");
  }
  std::ranges::for_each(flags, CompleteFromCatalogue);
  return flags;
}

Result<std::vector<FeatureFlag>> FeatureFlagService::InitDefaults(const Context& ctx,
                                                                  uint64_t project_id) const {
  TRY(WriteDefaults(ctx, project_id, Existing::kReset), "init defaults");
  return ListFlags(ctx, project_id);
}

Result<void> FeatureFlagService::WriteDefaults(const Context& ctx, uint64_t project_id,
                                               Existing existing) const {
  const db::Database::ColumnNames key = {"project_id", "feature_key"};
  const db::Assignments reset = {db::Excluded("enabled"), db::Excluded("description"),
                                 db::Excluded("updated_at")};
  // One transaction for the whole catalogue: if a later feature fails, the earlier rows go too.
  // Otherwise ListFlags would find a partial set, take it for complete and never fill in the rest.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    for (const BaseFeature& feature : model::BaseFeatures()) {
      FeatureFlag flag{.project_id = project_id,
                       .feature_key = std::string(feature.key),
                       .enabled = feature.default_on,
                       .description = std::string(feature.description)};
      if (existing == Existing::kReset) {
        TRY(tx.Upsert(ctx, flag, key, reset));
      } else {
        TRY(tx.CreateIfAbsent(ctx, flag, key));
      }
    }
    return {};
  });
}

Result<void> FeatureFlagService::Switch(const Context& ctx, uint64_t project_id,
                                        std::string_view key, bool enabled) const {
  // Update changes existing rows only, so the row must be there first. Writing the whole
  // catalogue, not just this key, also keeps ListFlags from meeting a project with a single row.
  if (model::FeatureMeta(key) != nullptr) TRY(WriteDefaults(ctx, project_id, Existing::kKeep));
  TRY(OfProject(ctx, project_id).Where("feature_key = ?", key).Update({{"enabled", enabled}}));
  return {};
}

db::Query<FeatureFlag> FeatureFlagService::OfProject(const Context& ctx,
                                                     uint64_t project_id) const {
  return db_.From<FeatureFlag>(ctx).Where("project_id = ?", project_id);
}

}  // namespace loom::corvane::featureflag
