/*
 * Routes under /marketing search, list, score and update leads and send mail. Searching and
 * mailing name their project in the body and pass it through the engine gate, while scoring and
 * status changes start with NamedLead, which looks the lead up and then checks the marketing
 * switch. The mail service reports a regional refusal as one of its ordinary outcomes, and the two
 * AnswerMail overloads turn either outcome into a reply.
 */
#include "corvane/handler/marketing/outreach_handler.h"

#include <utility>

#include "base/http/stream.h"
#include "base/log/log.h"
#include "corvane/handler/row_stream.h"
#include "corvane/handler/text_limit.h"

namespace loom::corvane::handler {
namespace {

using marketing::SendMode;

// Stands in for a region the client did not name, both when mail is sent and when the rules are
// asked for, so the two routes speak of the same region.
constexpr std::string_view kUnnamedRegion = "OTHER";

Reply AnswerMail(SendMode mode) {
  // All three modes are answered as a success, so "sent" tells a client whether mail went out: it
  // is false for kSimulated and kPendingReview. A new mode needs its own branch, since whatever is
  // not matched gets the text for delivered mail.
  const Json data{{"mode", NameOf(mode)}, {"sent", mode == SendMode::kSent}};
  if (mode == SendMode::kSimulated)
    return OkWithMsg("未配置邮件连接器，本次仅生成内容未外发", data);
  if (mode == SendMode::kPendingReview)
    return OkWithMsg("邮件连接器要求人工审核，本次仅生成待发单，未外发", data);
  return OkWithMsg("邮件已发送", data);
}

// A region's refusal is an answer rather than an error, so its status is 200.
Reply AnswerMail(const marketing::ComplianceError& refusal) {
  return http::EnvelopeReply(http::kStatusOk, kErrForbidden, refusal.Text(),
                             Json{{"region", refusal.region}, {"allowed", false}});
}

}  // namespace

void OutreachHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/marketing", this);
  routes.Post("/leads/search", &OutreachHandler::SearchLeads);
  routes.Get("/leads", &OutreachHandler::ListLeads);
  routes.Post("/leads/:id/score", &OutreachHandler::ScoreLead);
  routes.Put("/leads/:id/status", &OutreachHandler::UpdateLeadStatus);
  routes.Post("/email/send", &OutreachHandler::SendMarketingEmail);
  routes.Get("/email/compliance", &OutreachHandler::GetComplianceInfo);
}

Result<Reply> OutreachHandler::SearchLeads(Request& request) {
  using Input = marketing::SearchLeadsInput;
  auto input = TRY(request.Bind<Input>(Required(&Input::project_id), Required(&Input::keywords)));
  // The gate's verified id replaces the one from the body, so the search and the saved leads use
  // the verified form.
  input.project_id = TRY(gates_.Engine(request, input.project_id));
  for (const auto& [key, text] : {std::pair{"keywords", &input.keywords},
                                  {"industry", &input.industry},
                                  {"region", &input.region}}) {
    TRY(CheckTextLength(key, *text, kMaxPromptChars));
  }
  const auto leads = leads_.SearchAndSaveLeads(request.context(), input);
  log::ErrorIfFailed(leads, "search leads failed");
  // This has to come before the wrapping below, which would cover the refusal with kErrLLMCall and
  // a search message.
  if (!leads && leads.error().refusal() != nullptr) return leads.error();
  return Ok(TRY_OR(leads, AppErrorf(kErrLLMCall, "搜索潜在客户失败: {}", error)));
}

Result<Reply> OutreachHandler::ListLeads(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  const uint64_t campaign = TRY(CampaignFilter(request));
  // A lead's notes may be long, so the list is sent one lead at a time.
  const auto rows = leads_.ListLeads(request.context(), {project, campaign, request.Query("status"),
                                                         request.IntQuery("limit", 0)});
  // The ids are fetched before the stream is opened, so a failure here can still be returned as an
  // ordinary error.
  const auto ids = TRY(rows.Pluck<uint64_t>("id"), "list leads");
  http::PageStream answer(request);
  return TRY(AddListedRows(answer, rows, ids), "list leads");
}

Result<Reply> OutreachHandler::ScoreLead(Request& request) {
  const auto lead = TRY(NamedLead(request));
  return Ok(TRY_OR(leads_.ScoreAndSaveLead(request.context(), lead),
                   AppErrorf(kErrLLMCall, "评分失败: {}", error)));
}

Result<Reply> OutreachHandler::UpdateLeadStatus(Request& request) {
  const auto lead = TRY(NamedLead(request));
  const std::string status = TRY(BindStatus(request));
  // The update goes by id alone, so it relies on NamedLead having found that id within the
  // request's project.
  TRY(leads_.UpdateLeadStatus(request.context(), lead.id, status));
  return OkWithMsg("客户状态已更新");
}

Result<Reply> OutreachHandler::SendMarketingEmail(Request& request) {
  using Input = marketing::SendEmailInput;
  auto input =
      TRY(request.Bind<Input>(Required(&Input::project_id), Required(&Input::recipient_email),
                              Required(&Input::subject), Required(&Input::body)));
  TRY(gates_.Engine(request, input.project_id));
  if (input.region.empty()) input.region = kUnnamedRegion;
  const auto outcome = mail_.SendMarketingEmail(request.context(), input);
  log::ErrorIfFailed(outcome, "send marketing email failed");
  // Errors leave through TRY; what remains is a send mode or a refusal, and its type picks the
  // overload.
  return std::visit([](const auto& result) { return AnswerMail(result); }, TRY(outcome));
}

Result<Reply> OutreachHandler::GetComplianceInfo(Request& request) {
  return Ok(marketing::GetComplianceInfo(request.QueryOr("region", kUnnamedRegion)));
}

Result<model::LeadInfo> OutreachHandler::NamedLead(const Request& request) const {
  const uint64_t id = TRY_OR(request.UintParam("id"), AppError(kErrInvalidRequest, "客户ID无效"));
  const std::string project = TRY(RequireProject(request));
  // The lookup takes project and id together and precedes the switch, so an unknown lead is
  // reported even while the feature is off.
  const auto lead = TRY(leads_.GetLead(request.context(), project, id));
  TRY(gates_.Marketing(request));
  return lead;
}

}  // namespace loom::corvane::handler
