// Who can run a project's tasks. A task's `role_id` is the id of an agent, while an agent's `role`
// is the key of the post that it fills. Failed reads are logged and count as nobody and no load.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/org/roles/role_library.h"
#include "corvane/autoops/schedule.h"
#include "corvane/model/agent.h"

namespace loom::corvane::autoops {

using Roster = std::vector<model::Agent>;

// The number of unfinished tasks by the id of the agent that they are bound to.
using LoadMap = std::map<std::string, int64_t>;

// Oldest first.
Roster LoadActiveWorkers(const Context& ctx, const db::Database& db, std::string_view project_id);
LoadMap UnfinishedLoadByRole(const Context& ctx, const db::Database& db,
                             std::string_view project_id);
bool AgentActiveInProject(const Context& ctx, const db::Database& db, std::string_view project_id,
                          std::string_view agent_id);

// Stores a task's binding; a failure is only logged.
void PersistTaskRole(const Context& ctx, const db::Database& db, std::string_view project_id,
                     std::string_view task_id, std::string_view agent_id);

// The workers who fill a post.
Roster WorkersOfPost(Roster roster, std::string_view role_key, std::string_view except_agent = {});

// Of equally loaded candidates the oldest.
std::optional<std::string> PickLeastLoadedAgent(const Roster& candidates, const LoadMap& load);

// The name that the built-in roles give to a post; empty for any other.
std::string PostName(const agent::RoleLibrary& roles, std::string_view role_key);

// The first post that a lower-case text mentions by key, by a worker's name or by its own name.
// Empty for none.
std::string MatchRoleKeyForText(const agent::RoleLibrary& roles, std::string_view text,
                                const Roster& roster);

// The post that fits the task best; empty when none stands out.
std::string DeriveRoleKeyForTask(const agent::RoleLibrary& roles, const ScheduleTask& task,
                                 const Roster& roster);

// Binds a task whose agent is missing or inactive to the least-loaded worker of the fitting post,
// in `task` and in the store. Returns whether it did.
bool ResolveRoleForTask(const Context& ctx, const db::Database& db, const agent::RoleLibrary& roles,
                        std::string_view project_id, ScheduleTask& task);

// The least-loaded other worker of the agent's post.
std::optional<std::string> FindFallbackRole(const Context& ctx, const db::Database& db,
                                            std::string_view agent_id);

}  // namespace loom::corvane::autoops
