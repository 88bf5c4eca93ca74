#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/service/company/company_access.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

struct CreateInvitationRequest {
  std::string email;
  std::string role;  // Empty: an ordinary member.
};
JSON_FIELDS(CreateInvitationRequest, email, role);

// The way into a company: codes that are good for seven days and one use. Thread-safe.
class InvitationService {
 public:
  InvitationService(const db::Database& db, const UserStorage& storage)
      : db_(db), access_(db), invitations_(db), storage_(storage) {}

  Result<model::Invitation> CreateInvitation(const Context& ctx, uint64_t company_id,
                                             uint64_t user_id,
                                             const CreateInvitationRequest& request) const;
  Result<std::vector<model::Invitation>> ListInvitations(const Context& ctx, uint64_t company_id,
                                                         uint64_t user_id) const;
  // Any user may present the code. A failure leaves the invitation as it was. The member's row
  // is weighed against the bound of the company's owner.
  Result<model::Member> AcceptInvitation(const Context& ctx, std::string_view code,
                                         uint64_t user_id) const;

 private:
  db::Database db_;
  CompanyAccess access_;
  repository::InvitationRepository invitations_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
