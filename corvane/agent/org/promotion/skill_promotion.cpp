/*
 * Asks a project's owner, through a human task node, whether a skill may serve the whole
 * organisation, and applies the consents afterwards. The stored nodes are the one link between the
 * two halves: Request writes the skill's id and a fixed title into a node, and SyncPromotedScope
 * looks for finished nodes by that title. A consent therefore changes no skill until the next
 * sync.
 */
#include "corvane/agent/org/promotion/skill_promotion.h"

#include "corvane/agent/org/org_manager.h"
#include "corvane/autoops/governance/human/raci.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::agent {
namespace {

using autoops::ApproverRole, model::HumanTaskNode, model::SkillScope;

// Shown to the owner and also the key of the sync's query: if it changes, nodes stored under the
// old title are no longer found.
constexpr auto kNodeTitle = "技能提升为组织级";

// Any member can open a node of this title and name themselves as its approver.
bool WasForTheOwner(const HumanTaskNode& node) {
  // The size test comes first because front() needs a non-empty list. The owner together with a
  // second approver does not count.
  const auto approvers = autoops::Raci::Parse(node.raci).approvers;
  return approvers.size() == 1 && approvers.front() == ApproverRole::kProjectOwner;
}

}  // namespace

Result<PromotionRequest> SkillPromotion::Request(const Context& ctx, const std::string& project_id,
                                                 std::string_view skill_id) const {
  if (skill_id.empty()) return AppError(kErrValidation, "skill_id is required");
  const model::Skill skill =
      TRY(SkillVersions(ctx, db_, skill_id).FirstOr(AppError(kErrNotFound, "技能不存在")));
  if (skill.scope == SkillScope::kOrganization) return PromotionRequest{.skill = skill};

  const autoops::CreateNodeRequest question{
      .project_id = project_id,
      .task_id = skill.skill_id,
      .node_type = autoops::NodeType::kAuthorization,
      .title = kNodeTitle,
      .description = fmt::format("技能「{}」(skill_id={}) 请求提升为组织级，供跨项目复用",
                                 skill.name, skill_id),
      .action = "promote_skill_to_org",
      .raci = {{"A", {ApproverRole::kProjectOwner}}},
      .autonomy_level = model::AutonomyLevel::kL3};
  auto node = TRY(humans_.CreateNode(ctx, question));
  return PromotionRequest{.skill = skill, .node = std::move(node)};
}

Result<void> SkillPromotion::SyncPromotedScope(const Context& ctx) const {
  const auto nodes = TRY(db_.From<HumanTaskNode>(ctx)
                             .Where("status = ? AND title = ? AND task_id <> ''",
                                    model::HumanNodeStatus::kDone, kNodeTitle)
                             .Find());
  std::vector<std::string> skill_ids;
  for (const HumanTaskNode& node : nodes) {
    if (WasForTheOwner(node)) skill_ids.push_back(node.task_id);
  }
  if (skill_ids.empty()) return {};
  // IS DISTINCT FROM also matches a NULL scope, which <> would pass over. Rows already promoted do
  // not match, so a repeated sync leaves them untouched.
  TRY(db_.From<model::Skill>(ctx)
          .Where("skill_id IN ? AND scope IS DISTINCT FROM ?", skill_ids, SkillScope::kOrganization)
          .Update({{"scope", SkillScope::kOrganization}}));
  return {};
}

}  // namespace loom::corvane::agent
