/*
 * Issues invitation codes for a company and turns a code into a membership. An invitation fixes
 * the role when it is created, and the inviter must outrank that role; the user who accepts gets
 * the role and its permissions from the invitation. Both the code's row and the member's row are
 * weighed against the company owner's storage, whoever acts. Acceptance tests the code early for a
 * quick answer, then claims it in the write, where the outcome is settled.
 */
#include "platform/service/company/invitation_service.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/db/stored_form.h"
#include "platform/errors/errors.h"
#include "platform/model/role.h"

namespace loom::platform::service {
namespace {

using model::Invitation, model::Member;

constexpr size_t kCodeBytes = 8;
constexpr Duration kLifetime = Days(7);

// Shared by a code that is too long, one that matches no row and one whose company is gone, so the
// three look alike to the caller.
Error UnknownCode() { return AppError(kErrNotFound, "邀请码无效"); }
// Also the answer when the code was still good at the first test but was claimed by someone else
// before Redeem got to it.
Error SpentCode() { return AppError(kErrInvalidRequest, "邀请已过期或已使用"); }

// The order matters: membership is tested before the claim, so that a member who presents a code
// does not spend it, and the claim comes before the new row, so that of two users with the same
// code just one gets in.
Result<Member> Redeem(const Context& ctx, const db::Database& tx, const Invitation& invitation,
                      uint64_t user_id) {
  const repository::MemberRepository members(tx);
  const Error member_already = AppError(kErrInvalidRequest, "已经是该公司成员");
  if (TRY_DB(members.ExistsMember(ctx, invitation.company_id, user_id))) return member_already;
  if (!TRY_DB(repository::InvitationRepository(tx).ClaimPending(ctx, invitation.id)))
    return SpentCode();
  Member member{.company_id = invitation.company_id,
                .user_id = user_id,
                .role = invitation.role,
                .permissions = model::StoredPermissionsForRole(invitation.role),
                .joined_at = tx.Now()};
  // The test at the top can be passed twice at once, by one user with two codes for the same
  // company, so a failed write needs the same answer at hand.
  TRY_OR(members.Create(ctx, member), WriteFailure(error, member_already));
  return member;
}

// What the member's row adds with its role's permissions, less the texts of a row of the same
// user that it revives, which are cleared. A code that admits nobody, as its user is a member
// already or it was spent meanwhile, adds nothing, so that it is refused as such.
Result<int64_t> TextsAdded(const Context& ctx, const db::Database& tx, const Invitation& invitation,
                           uint64_t user_id) {
  // Looks at the status without claiming it; the claim is left to Redeem, which runs the same two
  // tests in the same order and words the refusal.
  if (TRY_DB(repository::MemberRepository(tx).ExistsMember(ctx, invitation.company_id, user_id)) ||
      !TRY_DB(tx.From<Invitation>(ctx)
                  .WhereID(invitation.id)
                  .Where("status = ?", model::InvitationStatus::kPending)
                  .Exists())) {
    return 0;
  }
  // The lengths are in bytes on both sides, as octet_length and std::ssize count them. For
  // permissions of 40 bytes, a user without an old row adds 40: SUM over no rows is NULL, which
  // COALESCE makes 0. An old row with an employee number of 6 bytes and permissions of 50 gives 40
  // - 56 = -16.
  return TRY_DB(tx.ScanOne<int64_t>(ctx, R"(
      SELECT ?::bigint - COALESCE(SUM(COALESCE(octet_length(employee_no), 0)
                                      + COALESCE(octet_length(direction), 0)
                                      + COALESCE(octet_length(assignments), 0)
                                      + COALESCE(octet_length(permissions), 0)), 0)
        FROM members WHERE company_id = ? AND user_id = ?)",
                                    std::ssize(model::StoredPermissionsForRole(invitation.role)),
                                    invitation.company_id, user_id));
}

}  // namespace

Result<Invitation> InvitationService::CreateInvitation(
    const Context& ctx, uint64_t company_id, uint64_t user_id,
    const CreateInvitationRequest& request) const {
  const AdminActor actor = TRY(access_.ResolveAdminActor(ctx, company_id, user_id));
  const std::string role = FirstNonEmpty({request.role, model::Role::kMember});
  // As ranks are compared strictly, an administrator cannot invite their own equal. A holder of
  // super_admin is thus refused that role too, and the message says that it takes the owner.
  if (!actor.Outranks(role)) {
    return AppError(kErrForbidden, role == model::Role::kSuperAdmin
                                       ? "仅公司所有者可邀请 super_admin 角色"
                                       : "无权邀请该角色：角色层级须低于操作者");
  }
  Invitation invitation{.company_id = company_id,
                        .code = crypto::RandomHex(kCodeBytes),
                        .email = request.email,
                        .role = role,
                        .inviter_id = user_id,
                        .expires_at = db_.Now() + kLifetime};
  // Just the invitation's own texts are weighed here; the permissions of the future member are
  // counted on acceptance.
  const int64_t adding =
      std::ssize(invitation.code) + std::ssize(invitation.email) + std::ssize(invitation.role);
  TRY(storage_.Keep(ctx, actor.company.owner_id, adding,
                    [&](const db::Database& tx) -> Result<void> {
                      TRY_DB(repository::InvitationRepository(tx).Create(ctx, invitation));
                      return {};
                    }));
  return invitation;
}

Result<std::vector<Invitation>> InvitationService::ListInvitations(const Context& ctx,
                                                                   uint64_t company_id,
                                                                   uint64_t user_id) const {
  // Reading the codes takes an administrator's standing, not mere membership.
  TRY(access_.ResolveAdminActor(ctx, company_id, user_id));
  return TRY_DB(invitations_.FindByCompanyID(ctx, company_id));
}

Result<Member> InvitationService::AcceptInvitation(const Context& ctx, std::string_view code,
                                                   uint64_t user_id) const {
  // A code longer than the column matches no invitation; it is not sent to be looked up.
  if (!db::CheckTextLength(Invitation::Table(), "code", code)) return UnknownCode();
  const Invitation invitation =
      TRY_OR(invitations_.FindByCode(ctx, code),
             LookupFailure(error, repository::kErrInvitationNotFound, UnknownCode()));
  // Spares a spent or expired code the work below. It does not settle the matter, since the code
  // may be claimed between this test and the write.
  if (!invitations_.IsValid(invitation)) return SpentCode();
  // The invitation names the company but not its owner, whose id Keep needs.
  const model::Company company =
      TRY_OR(repository::CompanyRepository(db_).FindByID(ctx, invitation.company_id),
             LookupFailure(error, repository::kErrCompanyNotFound, UnknownCode()));
  std::optional<Member> member;
  TRY(storage_.Keep(
      ctx, company.owner_id,
      [&](const db::Database& tx) { return TextsAdded(ctx, tx, invitation, user_id); },
      [&](const db::Database& tx) -> Result<void> {
        // A refusal from Redeem is passed on as the failure of the write, so that a claim made
        // before a failed insert does not stand.
        member = TRY(Redeem(ctx, tx, invitation, user_id));
        return {};
      }));
  return std::move(*member);
}

}  // namespace loom::platform::service
