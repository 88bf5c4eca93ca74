/*
 * Declares the administrator's view across tenants: the filter that the lists share, the records
 * that go out as JSON, and the service that fills them. List items extend a model with figures
 * gathered for it, while details hold the main record next to its related ones. The service keeps
 * only a database handle.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "platform/model/company.h"
#include "platform/model/instance.h"
#include "platform/model/project.h"
#include "platform/model/user.h"
#include "platform/model/wallet.h"
#include "platform/repository/listing.h"

namespace loom::platform::service {

// An empty field is no filter. "%" and "_" in the keyword are wildcards.
struct DirectoryFilter {
  // Looked for in two columns that depend on the list, such as e-mail and name for users.
  std::string keyword;
  // Compared exactly, as is the mode.
  std::string status;
  std::string mode;  // Of projects.
};

// A user with figures from other tables; they stay 0 when the user has no companies, projects or
// wallet.
struct AdminUserItem : model::User {
  int64_t company_count = 0;  // Those that the user owns, as with the projects.
  int64_t project_count = 0;
  // Taken from the wallet's total_out, not added up from transactions.
  double total_spent = 0;
  double balance = 0;
};
JSON_FIELDS(AdminUserItem, JSON_BASE(model::User), company_count, project_count, total_spent,
            balance);

// An empty list or balance can mean that there is none or that it could not be read.
struct UserDetail {
  model::User user;
  std::vector<model::Company> companies;
  std::vector<model::Project> projects;
  model::PlatformBalance balance;
};
JSON_FIELDS(UserDetail, user, companies, projects, balance);

struct AdminProjectDetail {
  model::Project project;
  model::ProjectBudget budget;
  std::vector<model::Instance> instances;
  std::map<std::string, model::InstanceHeartbeat> heartbeats;  // The newest, by instance id.
  // Covers the last 30 days; 0 also when counting fails.
  int64_t recent_prompt_count = 0;
};
JSON_FIELDS(AdminProjectDetail, project, budget, instances, heartbeats, recent_prompt_count);

// An instance that has never reported has no heartbeat here, and one whose project cannot be found
// has an empty project name.
struct InstanceWithHeartbeat : model::Instance {
  std::optional<model::InstanceHeartbeat> last_heartbeat;
  std::string project_name;
};
JSON_FIELDS(InstanceWithHeartbeat, JSON_BASE(model::Instance), OMIT_EMPTY(last_heartbeat),
            project_name);

// The super administrator's directory of all tenants. In a detail, what cannot be read beside the
// record itself stays empty. Thread-safe.
class AdminService {
 public:
  explicit AdminService(db::Database db) : db_(std::move(db)) {}

  // Fails as a whole if the counts or wallets cannot be read, unlike the details.
  Result<db::Paged<AdminUserItem>> ListUsers(const Context& ctx, const DirectoryFilter& filter,
                                             const Paging& paging) const;
  Result<UserDetail> GetUserDetail(const Context& ctx, uint64_t user_id) const;
  // This and the next two fail with kErrNotFound if there is no such user.
  Result<void> BanUser(const Context& ctx, uint64_t user_id) const;
  Result<void> UnbanUser(const Context& ctx, uint64_t user_id) const;
  // The user's sessions stay open.
  Result<void> ResetUserPassword(const Context& ctx, uint64_t user_id,
                                 std::string_view password) const;

  Result<db::Paged<model::Company>> ListAllCompanies(const Context& ctx,
                                                     const DirectoryFilter& filter,
                                                     const Paging& paging) const;
  Result<db::Paged<model::Project>> ListAllProjects(const Context& ctx,
                                                    const DirectoryFilter& filter,
                                                    const Paging& paging) const;
  Result<AdminProjectDetail> ProjectDetailForAdmin(const Context& ctx, uint64_t project_id) const;
  // An empty status lists instances in every state.
  Result<db::Paged<InstanceWithHeartbeat>> ListAllInstances(const Context& ctx,
                                                            std::string_view status,
                                                            const Paging& paging) const;

 private:
  // The single path for changes to a user. `changes` maps columns to new values.
  Result<void> UpdateUser(const Context& ctx, uint64_t user_id,
                          const db::Assignments& changes) const;
  std::optional<model::InstanceHeartbeat> LastHeartbeat(const Context& ctx,
                                                        uint64_t instance_id) const;

  db::Database db_;
};

}  // namespace loom::platform::service
