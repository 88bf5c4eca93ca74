/*
 * Supplies the built-in price tables and folds tier names to one spelling, so that overrides
 * written differently meet the same map key as the defaults.
 */
#include "corvane/config/media_pricing.h"

#include "base/core/text.h"

namespace loom::corvane::config {
namespace {

PriceTable Normalize(const PriceTable& table, std::string (*fold)(std::string_view)) {
  PriceTable normalized;
  for (const auto& [tier, price] : table) {
    // Tiers that fold to one name collapse, the last in map order winning: "1k" sorts after "1K",
    // so its price stays.
    if (const std::string name = Trim(tier); !name.empty()) normalized[fold(name)] = price;
  }
  return normalized;
}

}  // namespace

MediaPricingConfig DefaultMediaPricing() {
  return {
      .image = {{"1K", 0.2}, {"2K", 0.22}, {"4K", 0.3}},
      .video = {{"480p_le5", 2.2}, {"480p_gt5", 4.5}, {"720p_le5", 5.3}, {"720p_gt5", 10.5}},
      .music = {{"per_track", 0.35}},
  };
}

MediaPricingConfig NormalizeMediaPricing(const MediaPricingConfig& pricing) {
  return {
      .image = Normalize(pricing.image, ToUpper),
      .video = Normalize(pricing.video, ToLower),
      .music = Normalize(pricing.music, ToLower),
  };
}

}  // namespace loom::corvane::config
