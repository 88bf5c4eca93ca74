#include "corvane/handler/arbitrator/arbitrator_handler.h"

#include "base/core/number.h"
#include "base/db/stored_form.h"
#include "corvane/agent/org/list_limit.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

using model::ArbitrationCase;

constexpr std::string_view kFeatureOff = "冲突仲裁功能未启用";

struct CreateCaseRequest {
  std::string project_id;
  std::string topic;
  std::vector<std::string> agent_ids;
};
JSON_FIELDS(CreateCaseRequest, project_id, topic, agent_ids);

struct EscalateRequest {
  std::string reason;
};
JSON_FIELDS(EscalateRequest, reason);

}  // namespace

void ArbitratorHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/arbitrator", this);
  routes.Get("/cases", &ArbitratorHandler::ListCases);
  routes.Post("/cases", &ArbitratorHandler::CreateCase);
  routes.Get("/cases/:id", &ArbitratorHandler::GetCase);
  routes.Post("/cases/:id/collect", &ArbitratorHandler::TriggerCollect);
  routes.Post("/cases/:id/resolve", &ArbitratorHandler::TriggerResolve);
  routes.Post("/cases/:id/escalate", &ArbitratorHandler::EscalateCase);
  routes.Get("/logs", &ArbitratorHandler::GetDecisionLogs);
}

Result<Reply> ArbitratorHandler::ListCases(Request& request) {
  const std::string project = request.Query("project_id");
  if (project.empty()) return AppError(kErrInvalidRequest, "project_id 无效或缺失");
  if (project != VerifiedProjectID(request)) return Fail(kErrForbidden);
  TRY(RequireFeature(request, "冲突仲裁功能未启用，请在功能开关中开启 arbitrator"));
  const int64_t limit = request.IntQuery("limit", agent::kDefaultListLimit);
  // A case may carry long texts, so the list is sent one case at a time.
  return StreamRows(request, arbitrator_.CasesOf(request.context(), project, limit));
}

Result<Reply> ArbitratorHandler::CreateCase(Request& request) {
  using Body = CreateCaseRequest;
  const auto body = TRY(request.Bind<Body>(
      Required(&Body::project_id, &Body::topic, &Body::agent_ids), Min(&Body::agent_ids, 2)));
  if (body.project_id != VerifiedProjectID(request)) return Fail(kErrForbidden);
  TRY(RequireFeature(request, kFeatureOff));
  // Each participant is logged under its id when its proposal is collected.
  TRY(db::CheckTextLength(ArbitrationCase::Table(), "topic", body.topic));
  for (const std::string& agent : body.agent_ids) {
    TRY(db::CheckTextLength(model::DecisionLog::Table(), "agent_id", agent));
  }
  return OkWithMsg("仲裁案件已创建", TRY(arbitrator_.CreateCase(request.context(), body.project_id,
                                                                body.topic, body.agent_ids)));
}

Result<Reply> ArbitratorHandler::GetCase(Request& request) {
  const auto dispute = TRY(CaseOfPath(request));
  const auto logs = TRY(arbitrator_.GetDecisionLogs(request.context(), dispute.id));
  return Ok({{"case", dispute}, {"logs", logs}});
}

Result<Reply> ArbitratorHandler::TriggerCollect(Request& request) {
  const auto dispute = TRY(CaseOfPath(request));
  const auto participants =
      TRY_OR(json::Decode<agent::Arbitrator::AgentIDs>(dispute.participant_ids),
             AppErrorf(kErrInvalidRequest, "无法解析 participant_ids: {}", error));
  TRY(arbitrator_.CollectProposals(request.context(), dispute.id, dispute.topic, participants));
  return ReadBack(request, dispute.id, "方案收集完成", "方案收集");
}

Result<Reply> ArbitratorHandler::TriggerResolve(Request& request) {
  const auto dispute = TRY(CaseOfPath(request));
  TRY(arbitrator_.Conclude(request.context(), dispute));
  return ReadBack(request, dispute.id, "仲裁完成", "仲裁");
}

Result<Reply> ArbitratorHandler::EscalateCase(Request& request) {
  const auto dispute = TRY(CaseOfPath(request));
  const auto body = TRY(request.Bind<EscalateRequest>(Required(&EscalateRequest::reason)));
  request.ReleaseBody();  // A long reason is stored beside as little as can be.
  TRY(arbitrator_.Escalate(request.context(), dispute.id, body.reason));
  return ReadBack(request, dispute.id, "已升级到人工处理", "升级");
}

Result<Reply> ArbitratorHandler::GetDecisionLogs(Request& request) {
  const std::string given = request.Query("case_id");
  if (given.empty()) return AppError(kErrInvalidRequest, "case_id 无效或缺失");
  const auto case_id = ParseUint(given);
  if (!case_id) return AppError(kErrInvalidRequest, "无效的 case_id");
  TRY(OwnCase(request, *case_id));
  return Ok(TRY(arbitrator_.GetDecisionLogs(request.context(), *case_id)));
}

Result<void> ArbitratorHandler::RequireFeature(const Request& request,
                                               std::string_view refusal) const {
  const auto project = ParseProjectID(request);
  if (!project) return {};  // Switches are kept by project number.
  return flags_.RequireEnabled(request.context(), *project, model::FeatureKey::kArbitrator,
                               std::string(refusal));
}

Result<ArbitrationCase> ArbitratorHandler::OwnCase(const Request& request, uint64_t case_id) const {
  auto dispute = TRY(arbitrator_.GetCase(request.context(), case_id));
  if (!dispute || dispute->project_id != VerifiedProjectID(request)) {
    return AppError(kErrNotFound, "案件不存在");
  }
  TRY(RequireFeature(request, kFeatureOff));
  return std::move(*dispute);
}

Result<ArbitrationCase> ArbitratorHandler::CaseOfPath(const Request& request) const {
  const auto id = TRY_OR(request.UintParam("id"), AppError(kErrInvalidRequest, "无效的案件 ID"));
  return OwnCase(request, id);
}

Reply ArbitratorHandler::ReadBack(const Request& request, uint64_t case_id, std::string_view done,
                                  std::string_view step) const {
  const auto dispute = arbitrator_.GetCase(request.context(), case_id);
  if (dispute && *dispute) return OkWithMsg(done, **dispute);
  return OkWithMsg(
      fmt::format("{}已执行，但案件状态回读失败，最终状态未经确认（请刷新案件列表核实）", step));
}

}  // namespace loom::corvane::handler
