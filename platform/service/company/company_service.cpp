/*
 * Creates, reads, changes, hands over and dissolves companies for a user. Apart from founding and
 * listing, a call passes through CompanyAccess before it acts. Writes that can add text go through
 * storage_.Keep, which gets the owner's id, the bytes to be added and the write itself.
 */
#include "platform/service/company/company_service.h"

#include "platform/errors/errors.h"
#include "platform/model/role.h"

namespace loom::platform::service {
namespace {

using model::Company;

// A field that is present but empty does overwrite the old text; just an absent one keeps it. On
// the blank company of CreateCompany, absent fields stay empty.
Company With(Company company, const CompanyFields& fields) {
  company.name = fields.name.value_or(company.name);
  company.description = fields.description.value_or(company.description);
  company.industry = fields.industry.value_or(company.industry);
  return company;
}

// What the row keeps of its callers' texts.
int64_t KeptTexts(const Company& company) {
  return std::ssize(company.name) + std::ssize(company.description) + std::ssize(company.industry);
}

}  // namespace

Result<Company> CompanyService::CreateCompany(const Context& ctx, uint64_t user_id,
                                              const CompanyFields& fields) const {
  // The founder becomes the owner, so user_id is also the account against which the new rows are
  // weighed below.
  Company company = With({.owner_id = user_id}, fields);
  // With the row of its first department and that of its owner's membership.
  const int64_t adding = KeptTexts(company) +
                         std::ssize(std::string_view(model::kRootDepartmentName)) +
                         std::ssize(model::StoredPermissionsForRole(model::Role::kSuperAdmin));
  TRY(storage_.Keep(ctx, user_id, adding, [&](const db::Database& tx) -> Result<void> {
    TRY_DB(repository::CompanyRepository(tx).Create(ctx, company));
    return {};
  }));
  return company;
}

Result<std::vector<Company>> CompanyService::ListCompanies(const Context& ctx,
                                                           uint64_t user_id) const {
  return TRY_DB(companies_.FindByUserID(ctx, user_id));
}

Result<Company> CompanyService::GetCompany(const Context& ctx, uint64_t company_id,
                                           uint64_t user_id) const {
  return access_.RequireMember(ctx, company_id, user_id);
}

Result<Company> CompanyService::UpdateCompany(const Context& ctx, uint64_t company_id,
                                              uint64_t user_id, const CompanyFields& fields) const {
  Company company = With(TRY(access_.ResolveAdminActor(ctx, company_id, user_id)).company, fields);
  // Measures the change against the row read through tx, not against the copy that the access
  // check loaded, which may be out of date by then. A name cut from 8 bytes to 5 and a description
  // grown from 10 to 25 add -3 + 15 = 12; the result is negative when the texts shrink.
  const auto longer = [&](const db::Database& tx) -> Result<int64_t> {
    return KeptTexts(company) - KeptTexts(TRY(tx.From<Company>(ctx).WhereID(company.id).First()));
  };
  TRY(storage_.Keep(ctx, company.owner_id, longer, [&](const db::Database& tx) -> Result<void> {
    TRY_DB(repository::CompanyRepository(tx).Update(ctx, company));
    return {};
  }));
  return company;
}

Result<void> CompanyService::DeleteCompany(const Context& ctx, uint64_t company_id,
                                           uint64_t user_id) const {
  // Ownership itself is asked for here: an administrator's role, however high, does not suffice.
  TRY(access_.RequireOwner(ctx, company_id, user_id));
  TRY_DB(companies_.Delete(ctx, company_id));
  return {};
}

Result<void> CompanyService::TransferOwnership(const Context& ctx, uint64_t company_id,
                                               uint64_t user_id, uint64_t new_owner_id) const {
  TRY(access_.RequireOwner(ctx, company_id, user_id));
  // Ownership can pass just to someone who is a member already; tested before anything is written.
  if (!TRY_DB(members_.ExistsMember(ctx, company_id, new_owner_id)))
    return AppError(kErrNotFound, "目标用户不是公司成员");
  TRY_DB(companies_.TransferOwnership(ctx, company_id, new_owner_id, user_id));
  // Reached only once the transfer has succeeded, as TRY_DB returns on a failure. The hook is
  // optional, and calling an empty std::function would throw.
  if (owner_cascade_push_) owner_cascade_push_(company_id);
  return {};
}

}  // namespace loom::platform::service
