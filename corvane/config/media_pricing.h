// The prices of generated media, in yuan.
#pragma once

#include <map>
#include <string>

#include "base/json/json.h"

namespace loom::corvane::config {

// Price by tier.
using PriceTable = std::map<std::string, double>;

// Also the JSON form in which price overrides are stored.
struct MediaPricingConfig {
  PriceTable image;  // Per image, by size: "1K".
  PriceTable video;  // Per clip, by resolution and whether it exceeds five seconds: "720p_le5".
  PriceTable music;  // "per_track".

  friend bool operator==(const MediaPricingConfig&, const MediaPricingConfig&) = default;
};
JSON_FIELDS(MediaPricingConfig, image, video, music);

// The built-in tiers and their prices.
MediaPricingConfig DefaultMediaPricing();

// Brings tiers from any source to one spelling: trimmed, image tiers in upper case and the others
// in lower case. Blank tiers are dropped; prices are not looked at.
MediaPricingConfig NormalizeMediaPricing(const MediaPricingConfig& pricing);

}  // namespace loom::corvane::config
