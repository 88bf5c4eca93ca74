#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/autoops/governance/roles/role_manager.h"
#include "corvane/autoops/governance/roles/sop_draft.h"
#include "corvane/config/row_room.h"
#include "corvane/model/agent.h"

namespace loom::corvane::autoops {

// A worker, with the figures of its active version.
struct RoleInfo {
  std::string role_id;
  std::string name;
  std::string type;
  std::string owner_id;
  int64_t active_version = 0;
  std::string status = "inactive";
  int64_t trials = 0;
  int64_t success_count = 0;
  double avg_cost = 0;
};
JSON_FIELDS(RoleInfo, role_id, name, type, owner_id, active_version, status, trials, success_count,
            avg_cost);

struct NewRole {
  std::string name;
  std::string role_key;  // Becomes the role's id, which is made up when this is empty.
  std::string owner_id;
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;
};
JSON_FIELDS(NewRole, name, role_key, owner_id, role_description, responsibility_boundary,
            human_red_line);

// A project's roles as people list, create, configure and annotate them. The lists log a failure
// and read as empty. What a role, its versions and its experiences keep is weighed against the
// project's room in `rows` (config::RowRoom), and one past it is refused and writes nothing.
// Thread-safe.
class RoleRoster {
 public:
  RoleRoster(db::Database db, const config::RowRoom& rows)
      : db_(std::move(db)), rows_(rows), roles_(db_) {}

  // The project's workers, oldest first.
  db::Paged<RoleInfo> List(const Context& ctx, std::string_view project_id,
                           const Paging& paging) const;
  // The role's agent; kErrNotFound unless it is a live one of the project.
  Result<model::Agent> Find(const Context& ctx, std::string_view project_id,
                            std::string_view role_id) const;
  // Creates the worker together with an active first version, and gives the role's id. The role's
  // texts move into the rows.
  Result<std::string> Create(const Context& ctx, const std::string& project_id, NewRole role,
                             const RoleVersionConfig& config) const;

  // Adds a candidate version of one of the project's roles (RoleManager::CreateVersion).
  Result<model::RoleVersion> Configure(const Context& ctx, std::string_view project_id,
                                       NewRoleVersion spec) const;

  // The role's experiences, newest first, and the ids of a page of them: an experience can carry
  // long texts, so a list reads them one at a time.
  db::Query<model::RoleExperience> Experiences(const Context& ctx, std::string_view role_id) const;
  db::Paged<uint64_t> ListExperienceIDs(const Context& ctx, std::string_view role_id,
                                        const Paging& paging) const;
  // Unlike RoleManager::RecordExperience, this keeps the earlier notes on the same task.
  Result<model::RoleExperience> AddExperience(const Context& ctx, std::string_view project_id,
                                              model::RoleExperience experience) const;
  SOPDraft DraftSOP(const Context& ctx, const model::Agent& role) const;

 private:
  RoleInfo InfoOf(const Context& ctx, const model::Agent& agent) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  const RoleManager roles_;
};

}  // namespace loom::corvane::autoops
