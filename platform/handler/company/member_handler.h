/*
 * Declares the HTTP side of company membership: BindRoutes makes the private methods reachable,
 * and each of them turns one request into a reply or an error. The class has no state of its own
 * beyond references to two services.
 */
#pragma once

#include "platform/handler/handler.h"
#include "platform/service/company/invitation_service.h"
#include "platform/service/company/member_service.h"

namespace loom::platform::handler {

// A company's members, and the invitations by which they join.
class MemberHandler {
 public:
  MemberHandler(const service::MemberService& members,
                const service::InvitationService& invitations)
      : members_(members), invitations_(invitations) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> ListMembers(Request& request) const;
  Result<Reply> UpdateMember(Request& request) const;
  Result<Reply> RemoveMember(Request& request) const;

  Result<Reply> CreateInvitation(Request& request) const;
  Result<Reply> ListInvitations(Request& request) const;
  Result<Reply> AcceptInvitation(Request& request) const;

  // Both services are held by reference and not owned, so they must outlive the handler.
  const service::MemberService& members_;
  const service::InvitationService& invitations_;
};

}  // namespace loom::platform::handler
