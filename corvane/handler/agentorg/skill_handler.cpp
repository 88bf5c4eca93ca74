/*
 * Turns requests on the skill catalogue into calls on two collaborators: one stores and lists
 * skills and changes their status, the other raises a skill from project to organization scope
 * through a node that a person confirms. Listing touches both, since it first brings promoted
 * scopes up to date. Failures leave a method early through TRY, so a reply with a success message
 * is built only after the change went through.
 */
#include "corvane/handler/agentorg/skill_handler.h"

#include <tuple>

#include "base/http/stream.h"
#include "corvane/handler/agentorg/named_project.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

struct PromoteRequest {
  std::string project_id;
};
JSON_FIELDS(PromoteRequest, project_id);

// Optional, so that a missing field can be told from an explicit false.
struct ToggleRequest {
  std::optional<bool> enabled;
};
JSON_FIELDS(ToggleRequest, enabled);

}  // namespace

void SkillHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/agent-org/skills", this);
  routes.Post("", &SkillHandler::Create);
  routes.Get("", &SkillHandler::List);
  routes.Post("/:skill_id/promote", &SkillHandler::PromoteSkillToOrg);
  routes.Post("/:skill_id/toggle", &SkillHandler::Toggle);
}

Result<Reply> SkillHandler::Create(Request& request) {
  // Binding comes first because it reads the body that the next line lets go; from then on `input`
  // is the only copy used here.
  auto input = TRY(request.Bind<agent::CreateSkillInput>());
  request.ReleaseBody();  // A long definition or notes are stored beside as little as can be.
  return Ok(TRY(org_.CreateSkillVersion(request.context(), std::move(input))));
}

Result<Reply> SkillHandler::List(Request& request) {
  // A failed sync is ignored on purpose: the list is still answered, at worst with a scope that is
  // out of date.
  std::ignore = promotion_.SyncPromotedScope(request.context());  // The next listing catches up.
  const auto rows = TRY(org_.ListSkillRows(request.context(), request.Query("category")));
  // Skills may carry long texts, so the list is read a batch at a time as it is sent.
  http::PageStream answer(request);
  return AddListedRows(answer, org_.SkillRows(request.context()), rows);
}

Result<Reply> SkillHandler::PromoteSkillToOrg(Request& request) {
  // A body that yields no request counts as an empty one, which leaves project_id empty for the
  // check below.
  const auto body = request.BindOptional<PromoteRequest>().value_or(PromoteRequest());
  const auto project = TRY(VerifiedUnlessOther(request, body.project_id));
  const auto [skill, node] =
      TRY(promotion_.Request(request.context(), project, request.Param("skill_id")));
  // The scope is tested before the node, as a skill that is already the organization's needs no
  // confirmation and gets its own message. Only the last reply carries a node_id, so `node` must
  // be known to be set by then.
  if (skill.scope == model::SkillScope::kOrganization) return OkWithMsg("技能已是组织级", skill);
  if (!node) return OkWithMsg("无需确认，技能已可直接提升", skill);
  return OkWithMsg("已创建技能提升确认节点，人工确认后生效",
                   {{"node_id", node->id}, {"skill_id", skill.skill_id}, {"scope", skill.scope}});
}

Result<Reply> SkillHandler::Toggle(Request& request) {
  const auto body = TRY(request.Bind<ToggleRequest>());
  if (!body.enabled) return AppError(kErrValidation, "enabled is required");
  const std::string skill_id = request.Param("skill_id");
  // Switching off keeps the skill and marks it: false stores kDeprecated, true stores kActive.
  const auto status = *body.enabled ? model::SkillStatus::kActive : model::SkillStatus::kDeprecated;
  TRY(org_.UpdateSkillStatus(request.context(), skill_id, status));
  return OkWithMsg("技能状态已更新",
                   {{"skill_id", skill_id}, {"enabled", *body.enabled}, {"status", status}});
}

}  // namespace loom::corvane::handler
