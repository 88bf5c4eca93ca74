#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fields.h"
#include "platform/model/member.h"
#include "platform/repository/repository.h"

namespace loom::platform::repository {

inline constexpr Sentinel kErrMemberNotFound{"member not found"};
inline constexpr Sentinel kErrInvitationNotFound{"invitation not found"};

// A line of a company's member list.
struct MemberWithUser : model::Member {
  std::string email;
  std::string name;
};
JSON_FIELDS(MemberWithUser, id, company_id, user_id, OMIT_EMPTY(department_id), role, status,
            OMIT_EMPTY(employee_no, direction, assignments, permissions), joined_at, email, name);

// Finds members of any status, unless an operation says otherwise.
class MemberRepository : public Repository<model::Member> {
 public:
  using Repository::Repository;

  // A removed or suspended member gets the old row back, cleared. An active one is a duplicate.
  Result<void> Create(const Context& ctx, model::Member& member) const;
  // The ids of the company's members, in the order of joining. A member may carry long texts, so
  // a list reads them by their ids from WithUsers, a batch at a time.
  Result<std::vector<uint64_t>> FindIDsByCompanyID(const Context& ctx, uint64_t company_id) const;
  // The company's members with their users, to be read as MemberWithUser.
  db::Query<model::Member> WithUsers(const Context& ctx, uint64_t company_id) const;
  // The same members, in the same order, with their user, role and status alone read.
  Result<std::vector<model::Member>> FindRolesByCompanyID(const Context& ctx,
                                                          uint64_t company_id) const;
  // These two leave the assignments and the permissions empty.
  Result<model::Member> FindByCompanyAndID(const Context& ctx, uint64_t company_id,
                                           uint64_t id) const;
  Result<model::Member> FindByCompanyAndUser(const Context& ctx, uint64_t company_id,
                                             uint64_t user_id) const;
  // Writes the fields of `change` that are not empty, so it cannot clear one.
  Result<void> Update(const Context& ctx, model::Member change) const;
  Result<void> Delete(const Context& ctx, uint64_t id) const;
  // Whether the user is an active member.
  Result<bool> ExistsMember(const Context& ctx, uint64_t company_id, uint64_t user_id) const;
  Result<std::string> GetMemberRole(const Context& ctx, uint64_t company_id,
                                    uint64_t user_id) const;

 private:
  db::Query<model::Member> Membership(const Context& ctx, uint64_t company_id,
                                      uint64_t user_id) const;
};

class InvitationRepository : public Repository<model::Invitation> {
 public:
  using Repository::Repository;

  Result<void> Create(const Context& ctx, model::Invitation& invitation) const;
  Result<model::Invitation> FindByCode(const Context& ctx, std::string_view code) const;
  // Newest first.
  Result<std::vector<model::Invitation>> FindByCompanyID(const Context& ctx,
                                                         uint64_t company_id) const;
  // Marks a pending invitation as accepted; of racing callers exactly one gets true.
  Result<bool> ClaimPending(const Context& ctx, uint64_t id) const;
  // Whether it is pending and has not expired.
  bool IsValid(const model::Invitation& invitation) const;
};

}  // namespace loom::platform::repository
