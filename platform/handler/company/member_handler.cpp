/*
 * Answers the routes for a company's members and for invitations to join it. Ids and bodies are
 * checked here, then passed with the caller's id to the member or invitation service, whose
 * failures TRY returns as they are. Listing members is the exception to the plain reply: it
 * fetches the ids first and then streams the rows.
 */
#include "platform/handler/company/member_handler.h"

#include "base/db/stored_form.h"
#include "base/http/stream.h"

namespace loom::platform::handler {
namespace {

// One string with the roles separated by spaces, the form in which OneOf takes its choices.
constexpr std::string_view kRoles = "super_admin admin member ai_agent";

struct AcceptInvitationRequest {
  std::string code;
};
JSON_FIELDS(AcceptInvitationRequest, code);

}  // namespace

void MemberHandler::BindRoutes(const RouteGroups& groups) const {
  const auto company = groups.api.Group("/companies/:id", this);
  company.Get("/members", &MemberHandler::ListMembers);
  company.Put("/members/:memberId", &MemberHandler::UpdateMember);
  company.Delete("/members/:memberId", &MemberHandler::RemoveMember);
  company.Post("/invitations", &MemberHandler::CreateInvitation);
  company.Get("/invitations", &MemberHandler::ListInvitations);
  // Sits outside the company's group because the person accepting knows only the code, and the
  // path therefore carries no company id.
  groups.api.Group("/invitations", this).Post("/accept", &MemberHandler::AcceptInvitation);
}

Result<Reply> MemberHandler::ListMembers(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  // Done before the stream is created, so a caller without access gets an ordinary error and not a
  // list that has already begun.
  const auto ids = TRY(members_.ListMemberIDs(request.context(), company, GetUserID(request)));
  // A member may carry long texts, so the list is read a batch at a time as it is sent.
  http::PageStream answer(request);
  auto listed = members_.MembersOf(request.context(), company, ids);
  // Called for each id in the order listed, and a database failure in one read is handed back to
  // the stream.
  return answer.AddEach(ids, [&](uint64_t id) -> Result<std::optional<repository::MemberWithUser>> {
    return TRY_DB(listed.Read(id));
  });
}

Result<Reply> MemberHandler::UpdateMember(Request& request) const {
  using Body = service::UpdateMemberRequest;
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  const uint64_t member = TRY(PathID(request, "memberId", "成员"));
  // Not const, since the body is moved into the service call below.
  auto body =
      TRY(request.Bind<Body>(OneOf(&Body::role, kRoles), OneOf(&Body::status, "active suspended")));
  // Lengths are checked against the members table's own columns, so an overlong text is refused
  // before the service starts on the update.
  TRY(db::CheckTextLength(model::Member::Table(), "employee_no", body.employee_no));
  TRY(db::CheckTextLength(model::Member::Table(), "direction", body.direction));
  TRY(members_.UpdateMember(request.context(), company, GetUserID(request), member,
                            std::move(body)));
  return OkWithMsg("成员更新成功");
}

Result<Reply> MemberHandler::RemoveMember(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  const uint64_t member = TRY(PathID(request, "memberId", "成员"));
  TRY(members_.RemoveMember(request.context(), company, GetUserID(request), member));
  return OkWithMsg("成员已移除");
}

Result<Reply> MemberHandler::CreateInvitation(Request& request) const {
  using Body = service::CreateInvitationRequest;
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  // Under IfGiven the address and role are checked only when sent, so an invitation can leave out
  // either.
  const auto body =
      TRY(request.Bind<Body>(IfGiven(Email(&Body::email), OneOf(&Body::role, kRoles))));
  return Ok(
      TRY(invitations_.CreateInvitation(request.context(), company, GetUserID(request), body)));
}

Result<Reply> MemberHandler::ListInvitations(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  return Ok(TRY(invitations_.ListInvitations(request.context(), company, GetUserID(request))));
}

Result<Reply> MemberHandler::AcceptInvitation(Request& request) const {
  const auto body =
      TRY(request.Bind<AcceptInvitationRequest>(Required(&AcceptInvitationRequest::code)));
  // The code alone tells the service which invitation is meant; the caller's id says who is
  // joining.
  return Ok(TRY(invitations_.AcceptInvitation(request.context(), body.code, GetUserID(request))));
}

}  // namespace loom::platform::handler
