/*
 * Stores company members and the invitations that bring them in. Membership() is the common
 * starting point for lookups by company and user, and it leaves the status open, so callers that
 * need an active member must add that condition. Joining again reuses the old row, which is why
 * Create first tries an update. Claiming an invitation is likewise a conditional update whose row
 * count tells the outcome.
 */
#include "platform/repository/members.h"

namespace loom::platform::repository {

using model::Invitation, model::InvitationStatus, model::Member, model::MemberStatus;

namespace {

// A member's row but its assignments and permissions, texts that may be long and that a check of
// a member's standing does not read.
constexpr auto kColumnsButTexts =
    "id, company_id, user_id, department_id, role, status, employee_no, direction, joined_at, "
    "created_at, updated_at, deleted_at";

}  // namespace

Result<void> MemberRepository::Create(const Context& ctx, Member& member) const {
  // Unscoped lifts the filter on soft-deleted rows; without it a removed member would not be found
  // here.
  const auto row = Membership(ctx, member.company_id, member.user_id).Unscoped();
  const auto former = row.Where("deleted_at IS NOT NULL OR status = ?", MemberStatus::kSuspended);
  // The condition and the reset are one statement, so nothing can change the row between a check
  // and the write. The traces of the earlier membership, such as department and assignments, are
  // wiped, while role, permissions and joining time come from `member`.
  const int64_t revived = TRY(former.Update({{"deleted_at", std::nullopt},
                                             {"department_id", std::nullopt},
                                             {"role", member.role},
                                             {"status", MemberStatus::kActive},
                                             {"permissions", member.permissions},
                                             {"joined_at", member.joined_at},
                                             {"employee_no", ""},
                                             {"direction", ""},
                                             {"assignments", ""}}));
  // Zero means that there is no row yet or that the member is active. The insert handles the first
  // case and is refused in the second.
  if (revived == 0) return db_.Create(ctx, member);
  // Read through `row`, because the revived member is now active and not deleted, so `former` no
  // longer matches it. The caller thereby gets the old row's id.
  member = TRY(row.First());
  return {};
}

Result<std::vector<uint64_t>> MemberRepository::FindIDsByCompanyID(const Context& ctx,
                                                                   uint64_t company_id) const {
  // The inner join leaves out members without a user row. WithUsers and FindRolesByCompanyID join
  // the same way, so the three agree on who is listed. The id breaks ties between equal joining
  // times.
  return Rows(ctx)
      .Join("JOIN users ON users.id = members.user_id")
      .Where("company_id = ?", company_id)
      .Order("joined_at, members.id")
      .Pluck<uint64_t>("members.id");
}

Result<std::vector<Member>> MemberRepository::FindRolesByCompanyID(const Context& ctx,
                                                                   uint64_t company_id) const {
  // Columns that are not selected keep their defaults in the returned records, so these must not
  // be written back as whole members.
  return Rows(ctx)
      .Select("members.id, company_id, user_id, role, members.status")
      .Join("JOIN users ON users.id = members.user_id")
      .Where("company_id = ?", company_id)
      .Order("joined_at, members.id")
      .Scan<Member>();
}

db::Query<Member> MemberRepository::WithUsers(const Context& ctx, uint64_t company_id) const {
  // Returns a query that has not run yet and sets no order: the caller narrows it to a batch of
  // ids and has to arrange the rows itself.
  return Rows(ctx)
      .Select(
          "members.id, company_id, user_id, department_id, role, members.status, employee_no, "
          "direction, assignments, permissions, joined_at, users.email, users.name")
      .Join("JOIN users ON users.id = members.user_id")
      .Where("company_id = ?", company_id);
}

Result<Member> MemberRepository::FindByCompanyAndID(const Context& ctx, uint64_t company_id,
                                                    uint64_t id) const {
  // The company is part of the condition, so the id of another company's member gives the same
  // error as an unknown id.
  return Row(ctx, id)
      .Select(kColumnsButTexts)
      .Where("company_id = ?", company_id)
      .FirstOr(Error(kErrMemberNotFound));
}

Result<Member> MemberRepository::FindByCompanyAndUser(const Context& ctx, uint64_t company_id,
                                                      uint64_t user_id) const {
  return Membership(ctx, company_id, user_id)
      .Select(kColumnsButTexts)
      .FirstOr(Error(kErrMemberNotFound));
}

Result<void> MemberRepository::Update(const Context& ctx, Member change) const {
  db::Assignments given;
  given.reserve(7);
  // Pairs each column with a pointer into `change`, which is this method's own copy, so the texts
  // can be moved out instead of copied. The seventh reserved place is for the department.
  for (auto [column, text] : {std::pair{"role", &change.role},
                              {"status", &change.status},
                              {"employee_no", &change.employee_no},
                              {"direction", &change.direction},
                              {"assignments", &change.assignments},
                              {"permissions", &change.permissions}}) {
    given.push_back({column, std::move(*text)});
  }
  // Drops the empty texts. With only the role set, five of the six entries go and the statement
  // writes the role alone; the stored permissions then stay as they were, so a caller changing the
  // role must pass both.
  std::erase_if(given, [](const db::Assignment& field) { return field.value.IsZero(); });
  if (change.department_id) given.push_back({"department_id", change.department_id});
  // With nothing to write the call succeeds without a statement, even if no member has this id.
  if (given.empty()) return {};
  return Written(Row(ctx, change.id).Update(std::move(given)));
}

Result<void> MemberRepository::Delete(const Context& ctx, uint64_t id) const {
  return Written(Row(ctx, id).Delete());
}

Result<bool> MemberRepository::ExistsMember(const Context& ctx, uint64_t company_id,
                                            uint64_t user_id) const {
  return Membership(ctx, company_id, user_id).Where("status = ?", MemberStatus::kActive).Exists();
}

Result<std::string> MemberRepository::GetMemberRole(const Context& ctx, uint64_t company_id,
                                                    uint64_t user_id) const {
  // A suspended member's role is returned too; ExistsMember is the test for an active one.
  return TRY(FindByCompanyAndUser(ctx, company_id, user_id)).role;
}

db::Query<Member> MemberRepository::Membership(const Context& ctx, uint64_t company_id,
                                               uint64_t user_id) const {
  return Rows(ctx).Where("company_id = ? AND user_id = ?", company_id, user_id);
}

Result<void> InvitationRepository::Create(const Context& ctx, Invitation& invitation) const {
  return db_.Create(ctx, invitation);
}

Result<Invitation> InvitationRepository::FindByCode(const Context& ctx,
                                                    std::string_view code) const {
  return Rows(ctx).Where("code = ?", code).FirstOr(Error(kErrInvitationNotFound));
}

Result<std::vector<Invitation>> InvitationRepository::FindByCompanyID(const Context& ctx,
                                                                      uint64_t company_id) const {
  return Rows(ctx).Where("company_id = ?", company_id).Order("created_at DESC, id DESC").Find();
}

Result<bool> InvitationRepository::ClaimPending(const Context& ctx, uint64_t id) const {
  // The status is tested in the update itself, so a second caller matches no row and gets false.
  // The expiry is not looked at here; IsValid covers it and belongs before the claim.
  const auto pending = Row(ctx, id).Where("status = ?", InvitationStatus::kPending);
  return TRY(pending.Update({{"status", InvitationStatus::kAccepted}})) == 1;
}

bool InvitationRepository::IsValid(const Invitation& invitation) const {
  // Judges the record as it was read, so another caller may have claimed it since. An invitation
  // that expires at this very moment is already invalid.
  return invitation.status == InvitationStatus::kPending && invitation.expires_at > db_.Now();
}

}  // namespace loom::platform::repository
