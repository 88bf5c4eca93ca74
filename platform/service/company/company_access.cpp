/*
 * Decides a user's standing in a company from two sources: the owner's id on the company row, and
 * the user's member row. Each check loads the company first, so one that is gone is reported
 * before the user is looked at. Two of the checks hand the loaded company back, which lets callers
 * take the owner's id from it without another read.
 */
#include "platform/service/company/company_access.h"

#include <utility>

#include "platform/errors/errors.h"
#include "platform/model/role.h"

namespace loom::platform::service {

// The comparison is strict: an actor does not outrank a role of their own rank, so equals cannot
// manage each other. The owner passes before their empty role would be ranked.
bool AdminActor::Outranks(std::string_view other) const {
  return is_owner || model::RoleRank(other) < model::RoleRank(role);
}

Result<model::Company> CompanyAccess::RequireMember(const Context& ctx, uint64_t company_id,
                                                    uint64_t user_id) const {
  model::Company company = TRY(Load(ctx, company_id));
  if (!TRY_DB(members_.ExistsMember(ctx, company_id, user_id))) return Fail(kErrForbidden);
  return company;
}

Result<AdminActor> CompanyAccess::ResolveAdminActor(const Context& ctx, uint64_t company_id,
                                                    uint64_t user_id) const {
  model::Company company = TRY(Load(ctx, company_id));
  if (company.owner_id == user_id)
    return AdminActor{.company = std::move(company), .is_owner = true};
  // A user without a member row gets the same refusal as one whose row is inactive or whose role
  // is not an administrator's.
  const auto member =
      TRY_OR(members_.FindByCompanyAndUser(ctx, company_id, user_id),
             LookupFailure(error, repository::kErrMemberNotFound, Fail(kErrForbidden)));
  if (member.status != model::MemberStatus::kActive || !model::IsAdminRole(member.role))
    return Fail(kErrForbidden);
  return AdminActor{.company = std::move(company), .role = member.role};
}

Result<void> CompanyAccess::RequireOwner(const Context& ctx, uint64_t company_id,
                                         uint64_t user_id) const {
  if (TRY(Load(ctx, company_id)).owner_id != user_id) return Fail(kErrForbidden);
  return {};
}

Result<model::Company> CompanyAccess::Load(const Context& ctx, uint64_t company_id) const {
  return TRY_OR(companies_.FindByID(ctx, company_id),
                LookupFailure(error, repository::kErrCompanyNotFound));
}

}  // namespace loom::platform::service
