#pragma once

#include <vector>

#include "platform/model/company.h"
#include "platform/repository/repository.h"

namespace loom::platform::repository {

inline constexpr Sentinel kErrCompanyNotFound{"company not found"};
inline constexpr Sentinel kErrDepartmentNotFound{"department not found"};

class CompanyRepository : public Repository<model::Company> {
 public:
  using Repository::Repository;

  // With its root department, its owner's membership and its knowledge base: all or nothing.
  Result<void> Create(const Context& ctx, model::Company& company) const;
  Result<model::Company> FindByID(const Context& ctx, uint64_t id) const;
  // Those of which the user is an active member, newest first.
  Result<std::vector<model::Company>> FindByUserID(const Context& ctx, uint64_t user_id) const;
  // Writes the name, description and industry, and leaves them in `company` as stored.
  Result<void> Update(const Context& ctx, model::Company& company) const;
  Result<void> Delete(const Context& ctx, uint64_t id) const;
  // Moves the company and all its projects; the former owner stays as an administrator.
  Result<void> TransferOwnership(const Context& ctx, uint64_t id, uint64_t new_owner,
                                 uint64_t old_owner) const;
};

class DepartmentRepository : public Repository<model::Department> {
 public:
  using Repository::Repository;

  Result<void> Create(const Context& ctx, model::Department& department) const;
  // By sort order, then id.
  Result<std::vector<model::Department>> FindByCompanyID(const Context& ctx,
                                                         uint64_t company_id) const;
  Result<model::Department> FindByID(const Context& ctx, uint64_t id) const;
  // Writes the name, parent and sort order, and leaves them in `department` as stored.
  Result<void> Update(const Context& ctx, model::Department& department) const;
  Result<void> Delete(const Context& ctx, uint64_t id) const;
};

}  // namespace loom::platform::repository
