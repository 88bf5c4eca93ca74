/*
 * Declares the storage of memberships and of the invitations that lead to them. Both default to
 * the plain member role, so higher rank has to be written explicitly.
 */
#include "platform/model/member.h"

namespace loom::platform::model {

// Both columns name idx_company_user, which makes one unique index over the pair. User 5 can join
// companies 1 and 2, but has one row in each; a member who returns gets that row back, not a
// second one.
const db::Table<Member>& Member::Table() {
  static const db::Table<Member> table{
      "members",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(company_id).NotNull().Unique("idx_company_user"),
          COLUMN(user_id).NotNull().Unique("idx_company_user"),
          COLUMN(department_id).Index().OmitEmpty(),
          COLUMN(role).Varchar(32).NotNull().Default(Role::kMember),
          COLUMN(status).Varchar(16).NotNull().Default(MemberStatus::kActive),
          COLUMN(employee_no).Varchar(64).OmitEmpty(),
          COLUMN(direction).Varchar(128).OmitEmpty(),
          COLUMN(assignments).OmitEmpty(),
          COLUMN(permissions).OmitEmpty(),
          COLUMN(joined_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// The code is unique across all companies, so it identifies an invitation without the company's
// id.
const db::Table<Invitation>& Invitation::Table() {
  static const db::Table<Invitation> table{
      "invitations",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(company_id).NotNull().Index(),
          COLUMN(code).Varchar(32).NotNull().Unique(),
          COLUMN(email).Varchar(128),
          COLUMN(role).Varchar(32).NotNull().Default(Role::kMember),
          COLUMN(status).Varchar(16).NotNull().Default(InvitationStatus::kPending),
          COLUMN(inviter_id).NotNull(),
          COLUMN(expires_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::platform::model
