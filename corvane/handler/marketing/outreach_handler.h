/*
 * Declares a handler whose routes share two borrowed marketing services and one set of feature
 * gates. BindRoutes connects the private methods to their paths, and NamedLead does the lookup
 * with which the routes for a single lead begin.
 */
#pragma once

#include "corvane/handler/marketing/marketing_gates.h"
#include "corvane/marketing/email_campaign_manager.h"
#include "corvane/marketing/lead_generator.h"

namespace loom::corvane::handler {

// The verified project's leads, and mail to single recipients.
class OutreachHandler {
 public:
  OutreachHandler(const marketing::LeadGenerator& leads,
                  const marketing::EmailCampaignManager& mail,
                  const featureflag::FeatureFlagService& flags)
      : leads_(leads), mail_(mail), gates_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> SearchLeads(Request& request);
  Result<Reply> ListLeads(Request& request);
  Result<Reply> ScoreLead(Request& request);
  Result<Reply> UpdateLeadStatus(Request& request);
  Result<Reply> SendMarketingEmail(Request& request);
  Result<Reply> GetComplianceInfo(Request& request);

  Result<model::LeadInfo> NamedLead(const Request& request) const;

  // Both services are borrowed and must outlive the handler, as must the flag service, to which
  // gates_ keeps a reference.
  const marketing::LeadGenerator& leads_;
  const marketing::EmailCampaignManager& mail_;
  const MarketingGates gates_;
};

}  // namespace loom::corvane::handler
