/*
 * Keeps a company's departments, stored as flat rows with a parent id, and turns them into a
 * forest for listing. Changes need an administrator's standing, the listing a mere membership.
 * Creating and renaming are weighed against the owner's storage through Keep. A move is checked
 * for cycles under a lock of the company, in the same callback that writes it.
 */
#include "platform/service/company/department_service.h"

#include <deque>
#include <map>
#include <set>

#include "platform/errors/errors.h"

namespace loom::platform::service {
namespace {

using model::Department, repository::DepartmentRepository;

constexpr auto kForeignDepartment = "部门不属于该公司";
// Any user can nest departments without end, and each level of the answer takes stack.
constexpr int kMaxListedLevels = 200;

// The departments of each parent, in their listing order; the roots are those of nullopt.
using Children = std::map<std::optional<uint64_t>, std::vector<Department>>;

// Takes two passes because a child may come before its parent in the list: the ids must be
// complete before a parent can be judged missing.
Children ByParent(const std::vector<Department>& departments) {
  std::set<uint64_t> present;
  for (const Department& department : departments) present.insert(department.id);
  Children children;
  for (const Department& department : departments) {
    const bool has_parent = department.parent_id && present.contains(*department.parent_id);
    // A parent id that is not in the list is treated like none, so its children are listed as
    // roots instead of being lost under a key that nobody visits.
    children[has_parent ? department.parent_id : std::nullopt].push_back(department);
  }
  return children;
}

// What lies below the deepest level joins the end of `roots` instead.
DepartmentNode NodeOf(const Department& department, int level, Children& children,
                      std::deque<Department>& roots) {
  DepartmentNode node{department};
  // The recursion may add empty entries to `children` through operator[]; this loop survives that
  // because std::map keeps references to its elements valid on insertion.
  for (const Department& child : children[department.id]) {
    // Roots are level 1, so a chain of 450 departments is cut into three trees, of 200, 200 and 50
    // levels, whose roots are the 1st, 201st and 401st.
    if (level == kMaxListedLevels) {
      roots.push_back(child);
    } else {
      node.children.push_back(NodeOf(child, level + 1, children, roots));
    }
  }
  return node;
}

std::vector<DepartmentNode> ForestOf(const std::vector<Department>& departments) {
  Children children = ByParent(departments);
  std::deque<Department> roots(children[std::nullopt].begin(), children[std::nullopt].end());
  std::vector<DepartmentNode> forest;
  // NodeOf may append to `roots` while it still holds a reference to the front. A deque keeps that
  // reference valid on push_back, where a vector could reallocate. The loop tests for emptiness on
  // each turn, so the appended departments are worked off too.
  for (; !roots.empty(); roots.pop_front())
    forest.push_back(NodeOf(roots.front(), 1, children, roots));
  return forest;
}

// Whether `id` is `ancestor` or lies below it.
bool LiesWithin(const std::vector<Department>& departments, uint64_t id, uint64_t ancestor) {
  // Roots get no entry, so a walk that reaches one without meeting `ancestor` ends in false. With
  // 5 below 3 and 3 below 1, asking for 5 within 1 walks 5, 3, 1 and is true; asking for 1 within
  // 5 stops at once and is false.
  std::map<uint64_t, uint64_t> parents;
  for (const Department& department : departments) {
    if (department.parent_id) parents[department.id] = *department.parent_id;
  }
  // Each link is used up, so the walk also ends on a cycle left by an earlier version.
  while (id != ancestor) {
    // With 7 and 8 as each other's parent, a walk from 7 takes both links, comes back to 7, finds
    // its link gone and answers false.
    const auto link = parents.extract(id);
    if (!link) return false;
    id = link.mapped();
  }
  return true;
}

// Departments are looked up by id alone, so the company must be compared here before a caller uses
// the row. The message is a parameter because a foreign parent and a foreign target are worded
// differently.
Result<Department> LoadOwn(const Context& ctx, const DepartmentRepository& departments,
                           uint64_t company_id, uint64_t id, std::string foreign_message) {
  Department department = TRY_OR(departments.FindByID(ctx, id), Fail(kErrNotFound, error));
  if (department.company_id != company_id)
    return AppError(kErrForbidden, std::move(foreign_message));
  return department;
}

Department With(Department department, const DepartmentFields& fields) {
  department.name = fields.name.value_or(department.name);
  department.sort_order = fields.sort_order.value_or(department.sort_order);
  // The parent is optional in the row as well, so value_or would have no plain id to fall back on.
  if (fields.parent_id) department.parent_id = fields.parent_id;
  return department;
}

}  // namespace

Result<Department> DepartmentService::CreateDepartment(const Context& ctx, uint64_t company_id,
                                                       uint64_t user_id,
                                                       const DepartmentFields& fields) const {
  const AdminActor actor = TRY(access_.ResolveAdminActor(ctx, company_id, user_id));
  // Nothing can lie below a department that does not exist yet, so creating one needs neither the
  // cycle check nor the lock of UpdateDepartment.
  if (fields.parent_id)
    TRY(LoadOwn(ctx, departments_, company_id, *fields.parent_id, "父部门不属于该公司"));
  Department department = With({.company_id = company_id}, fields);
  TRY(storage_.Keep(ctx, actor.company.owner_id, std::ssize(department.name),
                    [&](const db::Database& tx) -> Result<void> {
                      TRY_DB(DepartmentRepository(tx).Create(ctx, department));
                      return {};
                    }));
  return department;
}

Result<std::vector<DepartmentNode>> DepartmentService::ListDepartments(const Context& ctx,
                                                                       uint64_t company_id,
                                                                       uint64_t user_id) const {
  TRY(access_.RequireMember(ctx, company_id, user_id));
  return ForestOf(TRY_DB(departments_.FindByCompanyID(ctx, company_id)));
}

Result<Department> DepartmentService::UpdateDepartment(const Context& ctx, uint64_t company_id,
                                                       uint64_t user_id, uint64_t department_id,
                                                       const DepartmentFields& fields) const {
  const AdminActor actor = TRY(access_.ResolveAdminActor(ctx, company_id, user_id));
  const auto longer = [&](const db::Database& tx) -> Result<int64_t> {
    // A move or a new sort order alone adds no text.
    if (!fields.name) return 0;
    const auto stored = DepartmentRepository(tx).FindByID(ctx, department_id);
    // A department that is not there, or is another company's, is refused as such by the write.
    if (!stored || stored->company_id != company_id) return 0;
    return std::ssize(*fields.name) - std::ssize(stored->name);
  };
  // Carries the written row out of the callback, whose own result is void.
  std::optional<Department> updated;
  TRY(storage_.Keep(
      ctx, actor.company.owner_id, longer, [&](const db::Database& tx) -> Result<void> {
        // Two moves that are each sound could still close a cycle between them.
        TRY_DB(tx.AdvisoryLock(ctx, fmt::format("departments:{}", company_id)));
        // The reads come after the lock; made before it, they could miss a move that another
        // holder was just making.
        const DepartmentRepository departments(tx);
        Department department = With(
            TRY(LoadOwn(ctx, departments, company_id, department_id, kForeignDepartment)), fields);
        // The new parent is the start of the walk and the moved department the ancestor sought.
        // Naming the department as its own parent is caught as well, since LiesWithin is true at
        // once for equal ids.
        if (fields.parent_id && LiesWithin(TRY_DB(departments.FindByCompanyID(ctx, company_id)),
                                           *fields.parent_id, department_id)) {
          return AppError(kErrInvalidRequest, "不能将自身设为父部门");
        }
        TRY_DB(departments.Update(ctx, department));
        updated = std::move(department);
        return {};
      }));
  // TRY has returned already if anything failed, so this relies on Keep having run the write
  // whenever it succeeds.
  return std::move(*updated);
}

Result<void> DepartmentService::DeleteDepartment(const Context& ctx, uint64_t company_id,
                                                 uint64_t user_id, uint64_t department_id) const {
  TRY(access_.ResolveAdminActor(ctx, company_id, user_id));
  const Department department =
      TRY(LoadOwn(ctx, departments_, company_id, department_id, kForeignDepartment));
  // The default department is told by its stored name, not by an id or a flag.
  if (department.name == model::kRootDepartmentName)
    return AppError(kErrInvalidRequest, "不能删除默认的「全体」部门");
  TRY_DB(departments_.Delete(ctx, department_id));
  return {};
}

}  // namespace loom::platform::service
