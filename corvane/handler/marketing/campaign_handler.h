#pragma once

#include "corvane/handler/marketing/marketing_gates.h"
#include "corvane/marketing/marketing_engine.h"
#include "corvane/marketing/publisher.h"

namespace loom::corvane::handler {

// The verified project's campaigns and their contents.
class CampaignHandler {
 public:
  CampaignHandler(const marketing::MarketingEngine& engine, const marketing::Publisher& publisher,
                  const featureflag::FeatureFlagService& flags)
      : engine_(engine), publisher_(publisher), gates_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateCampaign(Request& request);
  Result<Reply> ListCampaigns(Request& request);
  Result<Reply> GetCampaign(Request& request);
  Result<Reply> UpdateCampaignStatus(Request& request);
  Result<Reply> GetCampaignStats(Request& request);
  Result<Reply> GenerateContent(Request& request);
  Result<Reply> ListContent(Request& request);
  Result<Reply> PublishContent(Request& request);
  Result<Reply> ScheduleContent(Request& request);

  Result<model::MarketingCampaign> NamedCampaign(const Request& request) const;

  const marketing::MarketingEngine& engine_;
  const marketing::Publisher& publisher_;
  const MarketingGates gates_;
};

}  // namespace loom::corvane::handler
