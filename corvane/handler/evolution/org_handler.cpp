/*
 * Serves the organisation routes of a project: its stage, growth advice, transitions, regulation
 * dials, capabilities, skill maturity and decision traces. A handler admits the project first,
 * then reads its parameters or body, and leaves the work itself to the evo engine or its free
 * functions. Decisions on advice share one reader, ReadDecision, whose result owns the parsed
 * body, so that long texts can be moved on to the engine. Most answers are built whole, but lists
 * of advice and of traces are streamed.
 */
#include "corvane/handler/evolution/org_handler.h"

#include "base/db/stored_form.h"
#include "base/http/stream.h"
#include "corvane/evo/audit_trail.h"
#include "corvane/evo/gaps/capability_advice.h"
#include "corvane/evo/panel/panel.h"
#include "corvane/evo/skill_maturity.h"
#include "corvane/evo/staffing/transition_advice.h"
#include "corvane/evo/stage_state.h"
#include "corvane/handler/autoops/leniency.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/growth_advice.h"

namespace loom::corvane::handler {
namespace {

struct TransitionRequest {
  std::string target_stage;
  evo::Names roles;
};
JSON_FIELDS(TransitionRequest, target_stage, roles);

struct RegulationRequest {
  double value = 0;
};
JSON_FIELDS(RegulationRequest, value);

// A request without a user, which has the ID 0, is put down to "system"; user 42 becomes "42".
std::string OperatorID(const Request& request) {
  const uint64_t user = GetUserID(request);
  return user == 0 ? "system" : std::to_string(user);
}

// A decision on advice. Its body is read key by key, so that a malformed key spoils no other.
struct Decision {
  std::string advice_id;
  std::string operator_id;
  Json body;

  std::string_view reason() const { return body["reason"].StringView(); }
  // Passed on as sent, without a range check. The default for zero or negative days is applied
  // further down: -3 ends as 7 days.
  int64_t cooldown_days() const { return body["cooldown_days"].Int(); }
  // These two move a long text on rather than copy it.
  std::string TakeReason() {
    // Empties the reason within the body, so it can be taken only once and reason() is of no use
    // afterwards. The other keys stay readable.
    Json* reason = body.Find("reason");
    return reason == nullptr ? "" : reason->TakeString();
  }
  Json TakeEdits() {
    Json* modified = body.Find("modified");
    // Edits may be nested or flat: {"modified": {"title": "x"}} and {"title": "x"} ask for the
    // same. A "modified" that is no object is not unwrapped, and the whole body is handed on. The
    // body is spent afterwards, so nothing may be read from it later.
    return std::move(modified != nullptr && modified->IsObject() ? *modified : body);
  }
  // Needs only the advice's ID, and so still works once the reason or the edits have been taken.
  Reply Answer(std::string_view status) const {
    return Ok({{"advice_id", advice_id}, {"status", status}});
  }
};

Result<Decision> ReadDecision(Request& request) {
  // The braces are evaluated from left to right and the body is parsed last, but still before the
  // request lets go of it.
  Decision decision{request.Param("advice_id"), OperatorID(request), BodyOrEmpty<Json>(request)};
  request.ReleaseBody();  // A long reason or edit is held once, in the decision.
  if (decision.advice_id.empty()) return Fail(kErrInvalidRequest);
  return decision;
}

}  // namespace

void OrgHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/projects/:id/org", this);
  routes.Get("/panel", &OrgHandler::Panel);
  routes.Get("/stage", &OrgHandler::GetStage);
  routes.Post("/stage/sense", &OrgHandler::SenseStage);
  routes.Get("/advice", &OrgHandler::ListAdvice);
  routes.Post("/advice/:advice_id/accept", &OrgHandler::AcceptAdvice);
  routes.Post("/advice/:advice_id/defer", &OrgHandler::DeferAdvice);
  routes.Post("/advice/:advice_id/decline", &OrgHandler::DeclineAdvice);
  routes.Post("/advice/:advice_id/rollback", &OrgHandler::RollbackExpansion);
  routes.Post("/transition", &OrgHandler::Transition);
  routes.Post("/transition/rollback", &OrgHandler::RollbackTransition);
  routes.Get("/regulations", &OrgHandler::Regulations);
  routes.Put("/regulations/:dimension", &OrgHandler::ApplyRegulation);
  routes.Get("/capabilities", &OrgHandler::Capabilities);
  routes.Post("/capabilities", &OrgHandler::SuggestCapabilities);
  routes.Get("/skill-maturity", &OrgHandler::SkillMaturity);
  routes.Get("/decision-traces", &OrgHandler::DecisionTraces);
}

// Each handler calls this before anything else, so a request for a project that is not admitted
// neither reads nor changes anything of it.
Result<evo::Project> OrgHandler::Admit(const Request& request) const {
  return engine_.Open(request.context(), TRY(MustProjectID(request)));
}

Result<Reply> OrgHandler::Panel(Request& request) {
  const auto project = TRY(Admit(request));
  return Ok(TRY(evo::Panel(project, engine_.regulations())));
}

Result<Reply> OrgHandler::GetStage(Request& request) {
  const auto project = TRY(Admit(request));
  return Ok(TRY(evo::GetProjectStage(project)));
}

// Unlike GetStage this one writes: it stores the judged maturity and a decision trace, and may add
// advice.
Result<Reply> OrgHandler::SenseStage(Request& request) {
  const auto project = TRY(Admit(request));
  return Ok(TRY(engine_.SenseAndDetectGaps(project, rows_)));
}

Result<Reply> OrgHandler::ListAdvice(Request& request) {
  const auto project = TRY(Admit(request));
  // Advice may carry long drafts, so the list is sent one advice at a time.
  const auto rows = evo::AdviceOfStatus(project, request.Query("status"));
  // Reading the IDs before the stream is opened means that a failing query can still be answered
  // as a plain error.
  const auto ids = TRY(rows.Pluck<uint64_t>("id"));
  http::PageStream answer(request);
  return AddListedRows(answer, rows, ids);
}

Result<Reply> OrgHandler::AcceptAdvice(Request& request) {
  const auto project = TRY(Admit(request));
  auto decision = TRY(ReadDecision(request));
  // Arguments may be evaluated in any order. TakeEdits touches only the body, so both IDs are
  // intact whichever comes first.
  TRY(engine_.decisions().AcceptAdvice(project, rows_, decision.advice_id, decision.operator_id,
                                       decision.TakeEdits()));
  return decision.Answer(model::AdviceStatus::kAccepted);
}

Result<Reply> OrgHandler::DeferAdvice(Request& request) {
  const auto project = TRY(Admit(request));
  const auto decision = TRY(ReadDecision(request));
  // A deferral hands on only the days; neither the operator nor a reason goes with it.
  TRY(evo::DeferAdvice(project, decision.advice_id, decision.cooldown_days()));
  return decision.Answer(model::AdviceStatus::kDeferred);
}

Result<Reply> OrgHandler::DeclineAdvice(Request& request) {
  const auto project = TRY(Admit(request));
  auto decision = TRY(ReadDecision(request));
  // Taking the reason leaves the rest of the body alone, so the days are read correctly even if
  // they are evaluated after it.
  TRY(evo::DeclineAdvice(project, rows_, decision.advice_id, decision.operator_id,
                         decision.TakeReason(), decision.cooldown_days()));
  return decision.Answer(model::AdviceStatus::kDeclined);
}

Result<Reply> OrgHandler::RollbackExpansion(Request& request) {
  const auto project = TRY(Admit(request));
  const auto decision = TRY(ReadDecision(request));
  TRY(engine_.decisions().RollbackExpansion(project, rows_, decision.advice_id,
                                            decision.operator_id, std::string(decision.reason())));
  // This word is for the caller only. The stored advice ends as declined, with a cooldown of its
  // own.
  return decision.Answer("rolled_back");
}

// With roles the move is made at once; without, it is only proposed.
Result<Reply> OrgHandler::Transition(Request& request) {
  const auto project = TRY(Admit(request));
  auto body = TRY_OR(request.Bind<TransitionRequest>(), Fail(kErrBindJSON));
  request.ReleaseBody();
  if (body.target_stage.empty()) return AppError(kErrValidation, "target_stage 不能为空");
  // Each role asked for is kept as the key of the advice that adds it.
  for (const std::string& role : body.roles) {
    // Every role is checked before anything is written, so one overlong key refuses the whole
    // request.
    TRY(db::CheckTextLength(model::GrowthAdvice::Table(), "role_key", role));
  }
  // The answer carries the advice_id of the proposal, which the advice routes can then accept or
  // decline.
  if (body.roles.empty()) return Ok(TRY(evo::ProposeTransition(project, body.target_stage)));
  // The texts are moved out of the body here, so the answer below has to take the stage from the
  // order.
  const evo::TransitionOrder order{.target = std::move(body.target_stage),
                                   .operator_id = OperatorID(request),
                                   .roles = std::move(body.roles)};
  TRY(engine_.transitions().ApplyTransition(project, rows_, order));
  return Ok(
      {{"project_id", project.project_id}, {"target_stage", order.target}, {"applied", true}});
}

Result<Reply> OrgHandler::RollbackTransition(Request& request) {
  const auto project = TRY(Admit(request));
  // No stage is named by the caller: what to undo is found from the project, and a second call in
  // a row is refused.
  TRY(engine_.transitions().RollbackTransition(project, rows_, OperatorID(request)));
  return Ok({{"project_id", project.project_id}, {"rolled_back", true}});
}

Result<Reply> OrgHandler::Regulations(Request& request) {
  const auto project = TRY(Admit(request));
  return Ok(TRY(engine_.regulations().AssembleRegulations(project)));
}

Result<Reply> OrgHandler::ApplyRegulation(Request& request) {
  const auto project = TRY(Admit(request));
  const std::string dimension = request.Param("dimension");
  if (dimension.empty()) return Fail(kErrInvalidRequest);
  const auto body = TRY_OR(request.Bind<RegulationRequest>(), Fail(kErrBindJSON));
  // The engine decides which dials may be written and within which range. The answer repeats the
  // value asked for, which can differ from the stored one: 3.5 for opt_freq is answered as 3.5 but
  // reads back as 3.
  TRY(engine_.regulations().ApplyRegulation(project, rows_, dimension, body.value));
  return Ok({{"dimension", dimension}, {"value", body.value}, {"applied", true}});
}

Result<Reply> OrgHandler::Capabilities(Request& request) {
  const auto project = TRY(Admit(request));
  // Only works out the advice that would fit now, while SuggestCapabilities stores it as pending
  // advice, and a repeated call adds nothing new.
  return Ok(TRY(evo::BuildCapabilityAdvices(project)));
}

Result<Reply> OrgHandler::SuggestCapabilities(Request& request) {
  const auto project = TRY(Admit(request));
  return Ok(TRY(evo::SuggestCapabilities(project)));
}

Result<Reply> OrgHandler::SkillMaturity(Request& request) {
  const auto project = TRY(Admit(request));
  return Ok(TRY(evo::ListSkillMaturity(project)));
}

Result<Reply> OrgHandler::DecisionTraces(Request& request) {
  const auto project = TRY(Admit(request));
  // A trace may carry long texts, so the list is sent one trace at a time.
  return StreamRows(request, evo::ListDecisionTraces(project, request.Query("entity_type"),
                                                     request.Query("entity_id")));
}

}  // namespace loom::corvane::handler
