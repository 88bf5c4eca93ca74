/*
 * Lists a company's members and lets administrators change or remove them. Both changes first
 * resolve the actor, then load the target within the company, then compare ranks, and write last.
 * An update is turned into a sparse Member, in which an empty text means "leave as it is"; the
 * same value is weighed by TextsAdded and then written.
 */
#include "platform/service/company/member_service.h"

#include "platform/errors/errors.h"
#include "platform/model/role.h"

namespace loom::platform::service {
namespace {

using model::Member;

// Judges the role to be given; UpdateMember judges the one that the target holds now. The order
// picks the message: super_admin is refused first, with its own wording, though the rank test at
// the end would refuse it too.
Result<void> CheckRoleChange(const AdminActor& actor, const Member& target, std::string_view role) {
  if (actor.is_owner) return {};
  if (role == model::Role::kSuperAdmin)
    return AppError(kErrForbidden, "仅公司所有者可授予 super_admin 角色");
  if (target.user_id == actor.company.owner_id)
    return AppError(kErrForbidden, "不能变更公司所有者的角色");
  if (!actor.Outranks(role))
    return AppError(kErrForbidden, "无权授予该角色：新角色层级须低于操作者");
  return {};
}

Member ChangeOf(uint64_t member_id, UpdateMemberRequest&& request) {
  // Permissions given outright win over those of a new role; with neither, the empty text leaves
  // the stored ones alone. This is worked out first because the role is moved out of the request
  // below.
  std::string permissions = request.permissions ? std::move(*request.permissions)
                            : request.role      ? model::StoredPermissionsForRole(*request.role)
                                                : "";
  return {.id = member_id,
          .department_id = request.department_id,
          .role = std::move(request.role).value_or(""),
          .status = std::move(request.status).value_or(""),
          .employee_no = std::move(request.employee_no),
          .direction = std::move(request.direction),
          .assignments = std::move(request.assignments),
          .permissions = std::move(permissions)};
}

// What the texts of `change` add to its row, less what they replace; an empty text is not written.
// A row gone meanwhile is not written either. The permissions that a role change sets are those of
// the role, one of a few short texts of the system's own: what they add weighs nothing, so that a
// change of role is never refused for what the owner keeps, and what they free still counts.
Result<int64_t> TextsAdded(const Context& ctx, const db::Database& tx, const Member& change,
                           bool role_permissions) {
  // An empty text becomes NULL in the query, which marks it as not written, unlike a length of 0,
  // which would count as freeing the stored text.
  const auto length = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<int64_t>(std::ssize(text));
  };
  // A NULL length makes its difference NULL, which COALESCE turns into 0. LEAST ignores a NULL, so
  // the cap on permissions applies just when it is 0. An employee number going from 4 bytes to 6
  // counts 2; if a new role also takes the permissions from 50 to 80, min(30, 0) leaves the sum at
  // 2, and from 80 to 50 it becomes 2 - 30 = -28. The outer COALESCE gives 0 when the row is gone.
  return TRY_DB(tx.ScanOne<int64_t>(ctx, R"(
      SELECT COALESCE((SELECT COALESCE(?::bigint - COALESCE(octet_length(employee_no), 0), 0)
                            + COALESCE(?::bigint - COALESCE(octet_length(direction), 0), 0)
                            + COALESCE(?::bigint - COALESCE(octet_length(assignments), 0), 0)
                            + LEAST(COALESCE(?::bigint - COALESCE(octet_length(permissions), 0), 0),
                                    ?::bigint)
                         FROM members WHERE id = ?), 0))",
                                    length(change.employee_no), length(change.direction),
                                    length(change.assignments), length(change.permissions),
                                    role_permissions ? std::optional<int64_t>(0) : std::nullopt,
                                    change.id));
}

}  // namespace

Result<std::vector<uint64_t>> MemberService::ListMemberIDs(const Context& ctx, uint64_t company_id,
                                                           uint64_t user_id) const {
  TRY(access_.RequireMember(ctx, company_id, user_id));
  return TRY_DB(members_.FindIDsByCompanyID(ctx, company_id));
}

MemberService::ListedMembers MemberService::MembersOf(const Context& ctx, uint64_t company_id,
                                                      std::vector<uint64_t> ids) const {
  // Takes the ids as given and tests no rights itself; ListMemberIDs is the call that requires
  // membership.
  return ListedMembers(members_.WithUsers(ctx, company_id), std::move(ids));
}

Result<void> MemberService::UpdateMember(const Context& ctx, uint64_t company_id, uint64_t user_id,
                                         uint64_t member_id, UpdateMemberRequest request) const {
  const AdminActor actor = TRY(access_.ResolveAdminActor(ctx, company_id, user_id));
  const Member target = TRY(LoadTarget(ctx, company_id, member_id));
  if (request.role) TRY(CheckRoleChange(actor, target, *request.role));
  // Needed beside the check of the new role: without it, an administrator could demote an equal,
  // or edit their other fields. Ranks being strict, an administrator who is not the owner cannot
  // edit their own row either.
  if (!actor.Outranks(target.role))
    return AppError(kErrForbidden, "无权管理该成员：操作者角色层级须高于目标成员");
  // Read before the request is moved from. Permissions sent along with a role are the caller's own
  // text and are weighed in full.
  const bool role_permissions = request.role && !request.permissions;
  Member change = ChangeOf(member_id, std::move(request));
  TRY(storage_.Keep(
      ctx, actor.company.owner_id,
      [&](const db::Database& tx) { return TextsAdded(ctx, tx, change, role_permissions); },
      [&](const db::Database& tx) -> Result<void> {
        // `change` is shared by both callbacks and given away here, so the weighing must come
        // before the write, and the write can run just once.
        TRY_DB(repository::MemberRepository(tx).Update(ctx, std::move(change)));
        return {};
      }));
  return {};
}

Result<void> MemberService::RemoveMember(const Context& ctx, uint64_t company_id, uint64_t user_id,
                                         uint64_t member_id) const {
  const AdminActor actor = TRY(access_.ResolveAdminActor(ctx, company_id, user_id));
  const Member target = TRY(LoadTarget(ctx, company_id, member_id));
  // The rank test below would not protect this row from the owner themselves, who outranks every
  // role.
  if (target.user_id == actor.company.owner_id)
    return AppError(kErrForbidden, "不能移除公司所有者");
  if (!actor.Outranks(target.role))
    return AppError(kErrForbidden, "无权移除该成员：操作者角色层级须高于目标成员");
  TRY_DB(members_.Delete(ctx, member_id));
  return {};
}

Result<Member> MemberService::LoadTarget(const Context& ctx, uint64_t company_id,
                                         uint64_t member_id) const {
  // The lookup takes the company's id as well as the member's, so that an administrator of one
  // company cannot reach a member of another by id.
  return TRY_OR(members_.FindByCompanyAndID(ctx, company_id, member_id),
                LookupFailure(error, repository::kErrMemberNotFound));
}

}  // namespace loom::platform::service
