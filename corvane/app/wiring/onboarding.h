#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/onboard/knowledge_review_handler.h"
#include "corvane/handler/onboard/onboard_handler.h"

namespace loom::corvane::wiring {

struct HumanApprovals;
struct Knowledge;
struct ModelAccess;

// The set-up of a new or imported project, and the review of what the advisor learns.
struct Onboarding final : Phase {
  Onboarding(Core& core, ModelAccess& models, Knowledge& knowledge, HumanApprovals& approvals);
  void BindRoutes(const handler::RouteGroups& groups) override;

  onboard::ProjectBuilder builder;
  onboard::SessionManager sessions;
  onboard::Summarizer summarizer;
  onboard::StrategyGenerator strategies;
  onboard::ImportManager imports;
  onboard::FlywheelManager flywheel;
  handler::OnboardHandler session_handler;
  handler::KnowledgeReviewHandler review_handler{flywheel};
};

}  // namespace loom::corvane::wiring
