#pragma once

#include <string>
#include <string_view>

#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// The three feature switches of the marketing routes, for the verified project.
class MarketingGates {
 public:
  explicit MarketingGates(const featureflag::FeatureFlagService& flags) : flags_(flags) {}

  // Gives the verified project, provided that it is the one `named` and has "marketing_engine"
  // switched on by a stored row.
  Result<std::string> Engine(const Request& request, std::string_view named,
                             std::string refusal = "营销引擎功能未启用") const;
  // "social_media", which also needs a stored row.
  Result<void> SocialMedia(const Request& request) const;
  // "marketing", which is on by default.
  Result<void> Marketing(const Request& request) const;

 private:
  const featureflag::FeatureFlagService& flags_;
};

// The query parameter "campaign_id"; 0 when it is absent.
Result<uint64_t> CampaignFilter(const Request& request);

// The "status" that the body must carry.
Result<std::string> BindStatus(Request& request);

}  // namespace loom::corvane::handler
