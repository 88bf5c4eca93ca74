// The catalogue of features that a project can switch on and off.
#pragma once

#include <span>
#include <string_view>

namespace loom::corvane::model {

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
