#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/model/skill.h"

namespace loom::corvane::agent {

struct PromotionRequest {
  model::Skill skill;  // Its latest version, unchanged.
  // Absent when the skill is the organisation's already, or nobody needs to be asked.
  std::optional<model::HumanTaskNode> node;
};

// Lifts a skill from its project to the whole organisation, with the consent of the project's
// owner. Thread-safe.
class SkillPromotion {
 public:
  SkillPromotion(db::Database db, autoops::HumanNodeCreator& humans)
      : db_(std::move(db)), humans_(humans) {}

  // Asks the owner.
  Result<PromotionRequest> Request(const Context& ctx, const std::string& project_id,
                                   std::string_view skill_id) const;
  // Promotes every version of the skills to which an owner has consented. Harmless when repeated.
  Result<void> SyncPromotedScope(const Context& ctx) const;

 private:
  const db::Database db_;
  autoops::HumanNodeCreator& humans_;
};

}  // namespace loom::corvane::agent
