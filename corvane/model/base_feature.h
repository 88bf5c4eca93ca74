// The catalogue of features that a project can switch on and off.
#pragma once

#include <span>
#include <string_view>

namespace loom::corvane::model {

struct FeatureKey {
  static constexpr auto kDeploy = "deploy";
  static constexpr auto kNotification = "notification";
  static constexpr auto kBackup = "backup";
  static constexpr auto kReport = "report";
  static constexpr auto kMarketing = "marketing";
  static constexpr auto kStrategy = "strategy";
  static constexpr auto kTrustModel = "trust_model";
  static constexpr auto kArbitrator = "arbitrator";
  static constexpr auto kResourceGovernor = "resource_governor";
  static constexpr auto kMarketingEngine = "marketing_engine";
  static constexpr auto kSocialMedia = "social_media";
  static constexpr auto kAutoReport = "auto_report";
  static constexpr auto kProjectTemplate = "project_template";
};

struct BaseFeature {
  std::string_view key;
  std::string_view name;
  bool default_on = true;
  std::string_view category;
  bool mandatory = false;  // It cannot be switched off.
  std::string_view description;
};

// The catalogue, in the order in which it is shown.
std::span<const BaseFeature> BaseFeatures();

// The catalogue's entry for `key`, or null.
const BaseFeature* FeatureMeta(std::string_view key);

// Both are false for a key that is not in the catalogue.
bool IsMandatoryFeature(std::string_view key);
bool DefaultFeatureEnabled(std::string_view key);

}  // namespace loom::corvane::model
