/*
 * Groups the marketing components and their two handlers into one phase that works on request and
 * starts nothing in the background.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/marketing/campaign_handler.h"
#include "corvane/handler/marketing/outreach_handler.h"

namespace loom::corvane::wiring {

// Declarations are enough here, as the constructor takes references; marketing.cpp includes the
// full types to reach their members.
struct Connectors;
struct FeatureFlags;
struct ModelAccess;
struct WebSearch;

// Campaigns, their copy and its publication, leads and marketing mail.
struct Marketing final : Phase {
  Marketing(Core& core, ModelAccess& models, WebSearch& search, Connectors& connectors,
            FeatureFlags& flags);
  void BindRoutes(const handler::RouteGroups& groups) override;

  // Declared before engine, which is constructed with it.
  marketing::ContentGenerator writer;
  marketing::MarketingEngine engine;
  marketing::Publisher publisher;
  marketing::LeadGenerator leads;
  marketing::EmailCampaignManager mail;
  handler::CampaignHandler campaign_handler;
  handler::OutreachHandler outreach_handler;
};

}  // namespace loom::corvane::wiring
