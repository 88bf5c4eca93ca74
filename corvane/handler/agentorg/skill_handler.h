/*
 * Serves the skill routes by passing each request on to the organization's skill store or to the
 * promotion of skills, holding no other state.
 */
#pragma once

#include "corvane/agent/org/org_manager.h"
#include "corvane/agent/org/promotion/skill_promotion.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The engine's catalogue of skills.
class SkillHandler {
 public:
  SkillHandler(const agent::OrgManager& org, const agent::SkillPromotion& promotion)
      : org_(org), promotion_(promotion) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Create(Request& request);
  Result<Reply> List(Request& request);
  Result<Reply> PromoteSkillToOrg(Request& request);
  Result<Reply> Toggle(Request& request);

  // Both are borrowed and must outlive the handler.
  const agent::OrgManager& org_;
  const agent::SkillPromotion& promotion_;
};

}  // namespace loom::corvane::handler
