#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/db/listed_rows.h"
#include "platform/service/company/company_access.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

// An absent or empty field is left as it is.
struct UpdateMemberRequest {
  std::optional<std::string> role;
  std::optional<uint64_t> department_id;
  std::optional<std::string> status;
  std::string employee_no;
  std::string direction;
  std::string assignments;
  std::optional<std::string> permissions;  // When absent, a new role brings its defaults.
};
JSON_FIELDS(UpdateMemberRequest, role, department_id, status, employee_no, direction, assignments,
            permissions);

// A company's members, whom only somebody of higher rank may manage. Their texts, whoever writes
// them, are kept within the bound of the company's owner. Thread-safe.
class MemberService {
 public:
  MemberService(const db::Database& db, const UserStorage& storage)
      : access_(db), members_(db), storage_(storage) {}

  // The ids of the company's members, for a member of it: a member may carry long texts, so a list
  // reads them by their ids from ListedMembers, a batch at a time.
  Result<std::vector<uint64_t>> ListMemberIDs(const Context& ctx, uint64_t company_id,
                                              uint64_t user_id) const;
  using ListedMembers = db::ListedRows<model::Member, uint64_t, repository::MemberWithUser>;
  // The members of `ids`, read as Read gives none for a member gone meanwhile.
  ListedMembers MembersOf(const Context& ctx, uint64_t company_id, std::vector<uint64_t> ids) const;
  // `member_id` is the id of the member's row, not of the user.
  Result<void> UpdateMember(const Context& ctx, uint64_t company_id, uint64_t user_id,
                            uint64_t member_id, UpdateMemberRequest request) const;
  Result<void> RemoveMember(const Context& ctx, uint64_t company_id, uint64_t user_id,
                            uint64_t member_id) const;

 private:
  Result<model::Member> LoadTarget(const Context& ctx, uint64_t company_id,
                                   uint64_t member_id) const;

  CompanyAccess access_;
  repository::MemberRepository members_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
