#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/service/company/company_access.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

// An absent field is left as it is, so a parent cannot be cleared.
struct DepartmentFields {
  std::optional<std::string> name;
  std::optional<uint64_t> parent_id;
  std::optional<int64_t> sort_order;
};
JSON_FIELDS(DepartmentFields, name, parent_id, sort_order);

struct DepartmentNode : model::Department {
  std::vector<DepartmentNode> children;
};
JSON_FIELDS(DepartmentNode, JSON_BASE(model::Department), children);

// A company's tree of departments, whose names count to what the company's owner keeps
// (UserStorage): a new department, or a longer name, past that bound is refused with 1001 and
// changes nothing. Thread-safe.
class DepartmentService {
 public:
  DepartmentService(const db::Database& db, const UserStorage& storage)
      : access_(db), departments_(db), storage_(storage) {}

  Result<model::Department> CreateDepartment(const Context& ctx, uint64_t company_id,
                                             uint64_t user_id,
                                             const DepartmentFields& fields) const;
  // A department whose parent is deleted, foreign or on the 200th level stands among the roots.
  Result<std::vector<DepartmentNode>> ListDepartments(const Context& ctx, uint64_t company_id,
                                                      uint64_t user_id) const;
  // Refuses a move below the department itself or one of its descendants.
  Result<model::Department> UpdateDepartment(const Context& ctx, uint64_t company_id,
                                             uint64_t user_id, uint64_t department_id,
                                             const DepartmentFields& fields) const;
  Result<void> DeleteDepartment(const Context& ctx, uint64_t company_id, uint64_t user_id,
                                uint64_t department_id) const;

 private:
  CompanyAccess access_;
  repository::DepartmentRepository departments_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
