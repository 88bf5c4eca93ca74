#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/repository/companies.h"
#include "platform/repository/members.h"

namespace loom::platform::service {

// A user who may change a company.
struct AdminActor {
  model::Company company;
  std::string role;  // Empty for the owner, who stands outside the ladder.
  bool is_owner = false;

  // Whether the actor may grant `other`, or manage a member who holds it.
  bool Outranks(std::string_view other) const;
};

// Who may do what in a company. Each test answers 4000 for a company that is gone and 3000 for a
// user who fails it; a platform super administrator has no standing here. Thread-safe.
class CompanyAccess {
 public:
  explicit CompanyAccess(const db::Database& db) : companies_(db), members_(db) {}

  // For reading: an active member.
  Result<model::Company> RequireMember(const Context& ctx, uint64_t company_id,
                                       uint64_t user_id) const;
  // For changing: the owner, or an active member with an administrator's role.
  Result<AdminActor> ResolveAdminActor(const Context& ctx, uint64_t company_id,
                                       uint64_t user_id) const;
  Result<void> RequireOwner(const Context& ctx, uint64_t company_id, uint64_t user_id) const;

 private:
  Result<model::Company> Load(const Context& ctx, uint64_t company_id) const;

  repository::CompanyRepository companies_;
  repository::MemberRepository members_;
};

}  // namespace loom::platform::service
