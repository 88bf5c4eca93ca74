/*
 * Runs a guided chat turn as an event stream, then lets the client give feedback on the logged
 * interaction or promote it to a case study. The stream's closing event carries the interaction id
 * and session id that the two later calls send back. Both calls go through RequireSession, which
 * compares the session sent with the one logged. Project identity comes from the verified request
 * throughout; a project named in a promotion is only compared with it.
 */
#include "corvane/handler/guided/guided_chat_handler.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/handler/knowledge/base_scope.h"
#include "corvane/handler/text_limit.h"
#include "corvane/llm/chunk_frame.h"

namespace loom::corvane::handler {
namespace {

using guided::FeedbackType;

struct FeedbackRequest {
  uint64_t interaction_id = 0;
  std::string feedback_type;
  std::string feedback_note;
  std::string session_id;
};
JSON_FIELDS(FeedbackRequest, interaction_id, feedback_type, feedback_note, session_id);

// The project_id here is a claim to be checked by PromotingProject, and the promotion is made
// under the verified one.
struct PromoteRequest {
  uint64_t interaction_id = 0;
  std::string company_id;
  std::string project_id;
  std::vector<std::string> tags;
  std::string session_id;
};
JSON_FIELDS(PromoteRequest, interaction_id, company_id, project_id, tags, session_id);

void AnnounceContext(EventStream& events, const guided::Preparation& added) {
  // Nothing is sent when nothing was added; otherwise both counts go out, even if one is 0: two
  // cases and no excerpts give 2 and 0.
  if (added.excerpts.empty() && added.cases.empty()) return;
  events.Send("context", {{"fewshot_cases_count", added.cases.size()},
                          {"rag_results_count", added.excerpts.size()},
                          {"type", "context"}});
}

// Gives the verified project or refuses. An empty claim is accepted, any other must match exactly:
// with project 42 bound, no claim gives 42 and a claim of 43 gives kErrForbidden.
Result<std::string> PromotingProject(const Request& request, std::string_view claimed) {
  std::string project = VerifiedProjectID(request);
  if (project.empty()) {
    log::Warn("promote rejected: no HMAC-bound project identity", {{"path", request.LogPath()}});
    return AppError(kErrUnauthorized, "缺少可信项目身份（HMAC 未绑定 project_id），拒绝提升案例");
  }
  if (!claimed.empty() && claimed != project) {
    log::Warn("promote rejected: project_id mismatch",
              {{"claimed_project_id", claimed}, {"bound_project_id", project}});
    return AppError(kErrForbidden, "project_id 与本实例绑定项目不一致，拒绝提升案例");
  }
  return project;
}

}  // namespace

void GuidedChatHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/guided", this);
  routes.Post("/chat/stream", &GuidedChatHandler::GuidedChatStream);
  routes.Post("/feedback", &GuidedChatHandler::RecordFeedback);
  routes.Post("/promote", &GuidedChatHandler::PromoteToCaseStudy);
}

Result<Reply> GuidedChatHandler::GuidedChatStream(Request& request) {
  auto body = TRY(request.Bind<guided::GuidedChatRequest>());
  // The turn's record keeps the session id: one longer than its column is refused before the
  // model is asked.
  TRY(db::CheckTextLength(model::InteractionLog::Table(), "session_id", body.session_id));
  TRY(CheckHistory("history", body.history));
  if (body.user_message.empty() && body.history.empty()) {
    return AppError(kErrValidation, "user_message or history is required");
  }
  // Set after binding, so that whatever the body held in these two fields is replaced before the
  // advisor sees it.
  body.project_id = VerifiedProjectID(request);
  body.company_id = VerifiedCompanyID(request);
  auto turn = TRY_OR(advisor_.Begin(request.context(), std::move(body)),
                     AppErrorf(kErrInternal, "引导对话启动失败: {}", error));

  // Everything that can be refused with an ordinary error reply comes before this line; from here
  // on a failure is reported as an event in the stream.
  EventStream events(request);
  AnnounceContext(events, turn.preparation);
  // Copied now because the turn is moved into Finish, while the closing event still needs the id.
  const std::string session_id = turn.session.session_id;
  const auto end = advisor_.Finish(request.context(), std::move(turn), [&](const auto& chunk) {
    events.Send("message", Json(llm::ToFrame(chunk)).Sorted());
  });
  // One closing event is sent: an error, an empty done, or a done with both ids. An interaction id
  // of 0 is not passed on, so the client is given nothing to send feedback on.
  if (!end.outcome) {
    events.SendError(end.outcome.error().text());
  } else if (end.interaction_id == 0) {
    events.Send("done", Json::Object());
  } else {
    events.Send("done", {{"interaction_id", end.interaction_id}, {"session_id", session_id}});
  }
  return events.Finish();
}

// Passes only if the interaction, looked up under the verified project, was logged with this
// session id. A failed lookup gives kErrNotFound, another session kErrForbidden with the caller's
// refusal. Callers turn away an empty session id first, since two empty ids would compare equal.
Result<void> GuidedChatHandler::RequireSession(const Request& request, uint64_t interaction_id,
                                               std::string_view session_id,
                                               std::string refusal) const {
  const auto logged = TRY_OR(
      cases_.InteractionSessionID(request.context(), VerifiedProjectID(request), interaction_id),
      AppError(kErrNotFound, "交互记录不存在"));
  if (logged != session_id) return AppError(kErrForbidden, std::move(refusal));
  return {};
}

Result<Reply> GuidedChatHandler::RecordFeedback(Request& request) {
  const auto body = TRY(request.Bind<FeedbackRequest>(Required(&FeedbackRequest::interaction_id,
                                                               &FeedbackRequest::feedback_type,
                                                               &FeedbackRequest::session_id)));
  if (!IsOneOf(body.feedback_type,
               {FeedbackType::kAccepted, FeedbackType::kModified, FeedbackType::kRejected})) {
    return AppError(kErrValidation, "feedback_type 必须是 accepted / rejected / modified");
  }
  const Context& ctx = request.context();
  // The session check must precede the write, or feedback could land on another session's
  // interaction.
  TRY(RequireSession(request, body.interaction_id, body.session_id,
                     "交互记录不属于当前会话，拒绝写入"));
  TRY_OR(cases_.RecordFeedback(ctx, VerifiedProjectID(request), body.interaction_id,
                               body.feedback_type, body.feedback_note),
         AppErrorf(kErrInternal, "记录反馈失败: {}", error));
  return OkWithMsg("反馈已记录");
}

Result<Reply> GuidedChatHandler::PromoteToCaseStudy(Request& request) {
  const auto body = TRY(request.Bind<PromoteRequest>(Required(&PromoteRequest::interaction_id)));
  const auto project = TRY(PromotingProject(request, body.project_id));
  if (body.session_id.empty()) {
    return AppError(kErrValidation, "缺少 session_id，无法校验交互记录归属");
  }
  TRY(RequireSession(request, body.interaction_id, body.session_id,
                     "交互记录不属于当前会话，拒绝提升案例"));

  const guided::Promotion promotion{.interaction_id = body.interaction_id,
                                    .owner = {CompanyOr(request, body.company_id), project},
                                    .tags = body.tags};
  // Only a warning: the promotion goes on without a company.
  if (promotion.owner.company_id.empty()) {
    log::Warn(
        "promote: company_id 为空，该案例将无法被案例检索命中"
        "（SearchCaseStudies 按 company_id 硬过滤）",
        {{"interaction_id", body.interaction_id}, {"project_id", project}});
  }
  const auto review_node = TRY_OR(Promote(request.context(), promotion),
                                  AppErrorf(kErrInternal, "提升案例失败: {}", error));
  // No node id means the case was promoted at once; an id names the knowledge that waits for a
  // person to confirm it.
  if (!review_node) return OkWithMsg("已提升为优秀案例");
  return OkWithMsg("已生成待确认知识，等待人工确认入库", {{"node_id", *review_node}});
}

// When a gate is set it decides alone, and the direct promotion below is not run. Without one the
// case is promoted immediately and nullopt tells the caller that no confirmation is pending.
Result<std::optional<uint64_t>> GuidedChatHandler::Promote(
    const Context& ctx, const guided::Promotion& promotion) const {
  if (promote_gate_) return promote_gate_(ctx, promotion);
  TRY(cases_.PromoteToCaseStudy(ctx, promotion));
  return std::nullopt;
}

}  // namespace loom::corvane::handler
