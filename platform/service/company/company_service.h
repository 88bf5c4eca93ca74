#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/service/company/company_access.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

// An absent field is left as it is.
struct CompanyFields {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> industry;
};
JSON_FIELDS(CompanyFields, name, description, industry);

// The life of a company, from its founding to its dissolution. Thread-safe once wired.
class CompanyService {
 public:
  // Hears of a committed transfer of ownership. It must not block.
  using OwnerCascadePush = std::function<void(uint64_t company_id)>;

  CompanyService(const db::Database& db, const UserStorage& storage)
      : access_(db), companies_(db), members_(db), storage_(storage) {}

  void SetOwnerCascadePush(OwnerCascadePush push) { owner_cascade_push_ = std::move(push); }

  // The founder's member row is weighed against the founder's bound, as the company's owner.
  Result<model::Company> CreateCompany(const Context& ctx, uint64_t user_id,
                                       const CompanyFields& fields) const;
  Result<std::vector<model::Company>> ListCompanies(const Context& ctx, uint64_t user_id) const;
  Result<model::Company> GetCompany(const Context& ctx, uint64_t company_id,
                                    uint64_t user_id) const;
  Result<model::Company> UpdateCompany(const Context& ctx, uint64_t company_id, uint64_t user_id,
                                       const CompanyFields& fields) const;
  Result<void> DeleteCompany(const Context& ctx, uint64_t company_id, uint64_t user_id) const;
  Result<void> TransferOwnership(const Context& ctx, uint64_t company_id, uint64_t user_id,
                                 uint64_t new_owner_id) const;

 private:
  CompanyAccess access_;
  repository::CompanyRepository companies_;
  repository::MemberRepository members_;
  const UserStorage& storage_;
  OwnerCascadePush owner_cascade_push_;
};

}  // namespace loom::platform::service
