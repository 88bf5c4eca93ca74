/*
 * Stores companies and their departments. Creating a company and handing it over touch several
 * tables, so both run in a transaction, where a failing step ends the lambda through TRY and the
 * earlier steps are undone. The other operations are single statements, and the lookups by id turn
 * a missing row into the sentinel error of their type.
 */
#include "platform/repository/companies.h"

#include "base/core/utf8.h"
#include "platform/model/project.h"
#include "platform/model/role.h"

namespace loom::platform::repository {
namespace {

using model::Company, model::Department, model::Member, model::Role;

// Leaves room for the suffix in a column of 128 characters.
constexpr size_t kMaxCompanyNameInKnowledgeBase = 124;

// Writes the role together with the permissions derived from it, so that the two cannot drift
// apart. It runs on the caller's `tx` and returns the number of rows changed.
Result<int64_t> Appoint(const Context& ctx, const db::Database& tx, uint64_t company_id,
                        uint64_t user_id, std::string_view role) {
  return tx.From<Member>(ctx)
      .Where("company_id = ? AND user_id = ?", company_id, user_id)
      .Update({{"role", role}, {"permissions", model::StoredPermissionsForRole(role)}});
}

}  // namespace

Result<void> CompanyRepository::Create(const Context& ctx, Company& company) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    // The company goes first: its insert fills in company.id, which the rows below refer to.
    TRY(tx.Create(ctx, company));
    TRY(tx.Create(ctx, Department{.company_id = company.id, .name = model::kRootDepartmentName}));
    TRY(tx.Create(ctx, Member{.company_id = company.id,
                              .user_id = company.owner_id,
                              .role = Role::kSuperAdmin,
                              .permissions = model::StoredPermissionsForRole(Role::kSuperAdmin),
                              .joined_at = tx.Now()}));
    // The suffix is four characters, a space and three ideographs. A company name of 130
    // characters is cut to 124, and 124 + 4 = 128 just fits the column.
    const std::string name = CutChars(company.name, kMaxCompanyNameInKnowledgeBase) + " 知识库";
    return tx.Create(ctx, model::KnowledgeBase{.company_id = company.id, .name = name});
  });
}

Result<Company> CompanyRepository::FindByID(const Context& ctx, uint64_t id) const {
  return Row(ctx, id).FirstOr(Error(kErrCompanyNotFound));
}

Result<std::vector<Company>> CompanyRepository::FindByUserID(const Context& ctx,
                                                             uint64_t user_id) const {
  // The memberships serve as a subquery and not as a join, so a company is listed once however
  // many rows match in it.
  const auto memberships = db_.From<Member>(ctx).Where("user_id = ? AND status = ?", user_id,
                                                       model::MemberStatus::kActive);
  return Rows(ctx)
      .Where("id IN (?)", memberships.Select("company_id").ToSql())
      .Order("created_at DESC, id DESC")
      .Find();
}

Result<void> CompanyRepository::Update(const Context& ctx, Company& company) const {
  return Written(Row(ctx, company.id).UpdateFrom(company, {"name", "description", "industry"}));
}

Result<void> CompanyRepository::Delete(const Context& ctx, uint64_t id) const {
  return Written(Row(ctx, id).Delete());
}

Result<void> CompanyRepository::TransferOwnership(const Context& ctx, uint64_t id,
                                                  uint64_t new_owner, uint64_t old_owner) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.From<Company>(ctx).WhereID(id).Update({{"owner_id", new_owner}}));
    TRY(Appoint(ctx, tx, id, new_owner, Role::kSuperAdmin));
    // Without this test a transfer to the same user would appoint one row twice: with both ids 7,
    // user 7 would become super administrator and then drop to administrator while still owning
    // the company.
    if (new_owner != old_owner) TRY(Appoint(ctx, tx, id, old_owner, Role::kAdmin));
    return Written(
        tx.From<model::Project>(ctx).Where("company_id = ?", id).Update({{"owner_id", new_owner}}));
  });
}

Result<void> DepartmentRepository::Create(const Context& ctx, Department& department) const {
  return db_.Create(ctx, department);
}

Result<std::vector<Department>> DepartmentRepository::FindByCompanyID(const Context& ctx,
                                                                      uint64_t company_id) const {
  return Rows(ctx).Where("company_id = ?", company_id).Order("sort_order, id").Find();
}

Result<Department> DepartmentRepository::FindByID(const Context& ctx, uint64_t id) const {
  return Row(ctx, id).FirstOr(Error(kErrDepartmentNotFound));
}

Result<void> DepartmentRepository::Update(const Context& ctx, Department& department) const {
  // company_id is not among the written columns, so a department cannot be moved to another
  // company this way.
  return Written(
      Row(ctx, department.id).UpdateFrom(department, {"name", "parent_id", "sort_order"}));
}

Result<void> DepartmentRepository::Delete(const Context& ctx, uint64_t id) const {
  return Written(Row(ctx, id).Delete());
}

}  // namespace loom::platform::repository
