/*
 * Lets a project read and change the trust levels of its agents. Each handler takes the project
 * from the request through Project and passes RequireFeature before it turns to the manager, which
 * does the reading and writing. SetLevel also checks the level against the known ones, so that an
 * unknown one never reaches the manager.
 */
#include "corvane/handler/trust/trust_handler.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/agent/org/list_limit.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

using model::TrustLevel;

// Has no project field: a project_id in the body has no effect on whose agent is changed.
struct SetLevelRequest {
  std::string level;
  std::string reason;
  std::string operator_id;  // Only for a request that names no operator itself.
};
JSON_FIELDS(SetLevelRequest, level, reason, operator_id);

// Replaces whatever error RequireProject gives with kErrInvalidRequest and the message of the
// calling route.
Result<std::string> Project(const Request& request, std::string_view unscoped_message) {
  return TRY_OR(RequireProject(request),
                AppError(kErrInvalidRequest, std::string(unscoped_message)));
}

Result<std::string> AgentID(const Request& request) {
  std::string agent_id = request.Param("agentId");
  if (agent_id.empty()) return AppError(kErrInvalidRequest, "agent_id 不能为空");
  return agent_id;
}

// The match is exact, so Draft is refused where draft passes. Echoed shortens the refused value,
// since a caller may send one of any length.
Result<void> RequireKnownLevel(std::string_view level) {
  if (IsOneOf(level, {TrustLevel::kNone, TrustLevel::kDraft, TrustLevel::kExecute,
                      TrustLevel::kAutonomous})) {
    return {};
  }
  return AppErrorf(kErrInvalidRequest, "无效的信任等级: {} (支持: none/draft/execute/autonomous)",
                   Echoed(level));
}

}  // namespace

void TrustHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/trust", this);
  routes.Get("/profiles", &TrustHandler::ListProfiles);
  routes.Get("/profiles/:agentId", &TrustHandler::GetProfile);
  routes.Put("/profiles/:agentId/level", &TrustHandler::SetLevel);
  routes.Get("/audit", &TrustHandler::GetAuditLogs);
}

Result<Reply> TrustHandler::ListProfiles(Request& request) {
  const auto project = TRY(Project(request, "项目归属未注入，无法列出信任档案"));
  TRY(RequireFeature(request));
  // A profile may carry long texts, so the list is sent one profile at a time.
  return TRY(StreamRows(request, trust_.ListProfiles(request.context(), project)),
             "list trust profiles");
}

Result<Reply> TrustHandler::GetProfile(Request& request) {
  const auto agent_id = TRY(AgentID(request));
  const auto project = TRY(Project(request, "项目归属未注入，无法读取信任档案"));
  TRY(RequireFeature(request));
  const auto profile = TRY(trust_.GetTrustProfile(request.context(), agent_id, project));
  // The audit is an extra here: if it can't be read, the profile is still answered, with an empty
  // list beside it.
  const auto audit =
      trust_.GetAuditLogs(request.context(), agent_id, project, agent::kDefaultListLimit);
  return Ok({{"profile", profile}, {"audit", audit ? Json(*audit) : Json::Array()}});
}

Result<Reply> TrustHandler::SetLevel(Request& request) {
  const auto agent_id = TRY(AgentID(request));
  const auto body = TRY(request.Bind<SetLevelRequest>(Required(&SetLevelRequest::level)));
  const auto project = TRY(Project(request, "项目归属未注入，无法设置信任等级"));
  TRY(RequireKnownLevel(body.level));
  TRY(RequireFeature(request));
  // The first that isn't empty wins: if the request's operator is u42 and the body says u1, u42 is
  // recorded. The body counts only when the request has no operator, and admin when neither names
  // one.
  const auto approver = FirstNonEmpty({RequestOperator(request), body.operator_id, "admin"});
  TRY(trust_.SetTrustLevel(request.context(), agent_id, project, body.level, approver,
                           body.reason));
  // Read again to answer the profile as it now stands. The change is already made, so a failed
  // read gives an empty value and not an error.
  const auto profile = trust_.GetTrustProfile(request.context(), agent_id, project);
  return OkWithMsg("信任等级已更新", profile ? Json(*profile) : Json());
}

Result<Reply> TrustHandler::GetAuditLogs(Request& request) {
  const auto project = TRY(Project(request, "项目归属未注入，无法读取信任审计"));
  TRY(RequireFeature(request));
  // Unlike in GetProfile, agent_id may be missing, and entries are then not narrowed to one agent.
  // A limit that is no number, such as abc, falls back to the default.
  return Ok(TRY(trust_.GetAuditLogs(request.context(), request.Query("agent_id"), project,
                                    request.IntQuery("limit", agent::kDefaultListLimit))));
}

// Switches are kept by project number, so a project without one has none.
Result<void> TrustHandler::RequireFeature(const Request& request) const {
  // Succeeds without a project number, so refusing a request that has no project at all is left to
  // Project, which the handlers call first.
  const auto project = ParseProjectID(request);
  if (!project) return {};
  return flags_.RequireEnabled(request.context(), *project, model::FeatureKey::kTrustModel,
                               "渐进式信任功能未启用，请在功能开关中开启 trust_model");
}

}  // namespace loom::corvane::handler
