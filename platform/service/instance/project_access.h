#pragma once

#include <optional>

#include "platform/repository/projects.h"
#include "platform/service/company/company_access.h"

namespace loom::platform::service {

// Who may act on a project. Each test answers 4000 for a project that is gone and 3000 for a user
// who fails it. Thread-safe.
class ProjectAccess {
 public:
  explicit ProjectAccess(const db::Database& db) : projects_(db), members_(db), companies_(db) {}

  // An active member of the project's company.
  Result<model::Project> LoadProjectForUser(const Context& ctx, uint64_t project_id,
                                            uint64_t user_id) const;
  // A member who also owns or administers the company.
  Result<model::Project> AuthorizeProjectAdmin(const Context& ctx, uint64_t project_id,
                                               uint64_t user_id) const;
  // For talking to the project's engine: a member, or a super administrator of the platform. Gives
  // the project where the check read it, which it does for a member only.
  Result<std::optional<model::Project>> AuthorizeForward(const Context& ctx, uint64_t project_id,
                                                         uint64_t user_id,
                                                         bool is_super_admin) const;

 private:
  repository::ProjectRepository projects_;
  repository::MemberRepository members_;
  CompanyAccess companies_;
};

}  // namespace loom::platform::service
