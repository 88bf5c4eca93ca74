#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/config/media_pricing.h"
#include "corvane/repository/media_price.h"

namespace loom::corvane::media {

using config::MediaPricingConfig;

inline constexpr std::string_view kMusicTier = "per_track";

// "1K", "2K" or "4K", by the larger side of a size such as "1440x2560".
std::string ImageTier(std::string_view size);
// "720p_le5" and the like; empty for a resolution that has no price.
std::string VideoTier(std::string_view resolution, int64_t seconds);

// In yuan; 0 when the table has no such tier.
double UnitPrice(const MediaPricingConfig& table, std::string_view task_type,
                 std::string_view tier);
double ComputeMediaCost(double unit_price, int64_t units);

// An override adds and replaces prices; it can neither remove one nor make it free.
MediaPricingConfig MergePricing(const MediaPricingConfig& defaults,
                                const MediaPricingConfig& changes);

// The prices in force: the configured ones under one stored override for the whole engine.
// Thread-safe.
class PriceList {
 public:
  PriceList(const db::Database& db, const MediaPricingConfig& configured);

  const MediaPricingConfig& DefaultPricing() const { return defaults_; }
  // The configured prices when the override cannot be read.
  MediaPricingConfig EffectivePricing(const Context& ctx) const;

  // Replaces the override whole, for the owner of the project or the platform itself.
  Result<MediaPricingConfig> UpdatePricing(const Context& ctx, std::string_view project_id,
                                           std::string_view operator_name,
                                           MediaPricingConfig changes) const;

 private:
  const MediaPricingConfig defaults_;
  const repository::MediaPriceRepository store_;
  const repository::MediaPricingAuthorizer authorizer_;
};

}  // namespace loom::corvane::media
