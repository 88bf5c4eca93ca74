/*
 * Finds an agent for a task in two steps: first the post that suits it, then the least-loaded
 * active worker of that post. ResolveRoleForTask does this for a task whose agent is missing or
 * inactive and stores the new binding; FindFallbackRole takes the post from a given agent and only
 * returns a substitute. Roster and load are read afresh from the database on each such call, and
 * nothing here locks them between reading and binding.
 */
#include "corvane/autoops/tasks/roster.h"

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::autoops {
namespace {

// Taken when several posts are filled and the task's text mentions none of them.
constexpr std::string_view kGeneralPost = "general_executor";

// One row of the grouped count in UnfinishedLoadByRole, whose column aliases match these field
// names.
struct AgentLoad {
  std::string role_id;
  int64_t tasks = 0;
};
JSON_FIELDS(AgentLoad, role_id, tasks);

db::Query<model::Agent> ActiveAgents(const Context& ctx, const db::Database& db,
                                     std::string_view project_id) {
  return db.From<model::Agent>(ctx).Where("project_id = ? AND status = ?", project_id,
                                          model::AgentStatus::kActive);
}

// Keeps the order of first appearance and leaves out workers without a post.
std::vector<std::string> DistinctPosts(const Roster& roster) {
  std::vector<std::string> posts;
  for (const model::Agent& worker : roster) {
    if (!worker.role.empty() && !IsOneOf(worker.role, posts)) posts.push_back(worker.role);
  }
  return posts;
}

}  // namespace

// The order matters to MatchRoleKeyForText, which stops at the first worker that fits; the id
// settles equal creation times.
Roster LoadActiveWorkers(const Context& ctx, const db::Database& db, std::string_view project_id) {
  if (project_id.empty()) return {};
  const auto workers = ActiveAgents(ctx, db, project_id)
                           .Where("type = ?", model::AgentType::kWorker)
                           .Order("created_at ASC, id ASC")
                           .Find();
  log::WarnIfFailed(workers, "auto-ops: 角色花名册（agents）加载失败，本轮不做角色解析",
                    {{"project_id", project_id}});
  return workers.value_or(Roster());
}

LoadMap UnfinishedLoadByRole(const Context& ctx, const db::Database& db,
                             std::string_view project_id) {
  const auto counts = db.From<model::AutoOpsTask>(ctx)
                          .Select("COALESCE(role_id, '') AS role_id, COUNT(*) AS tasks")
                          .Where("project_id = ? AND finished = ?", project_id, false)
                          .Group("role_id")
                          .Scan<AgentLoad>();
  log::WarnIfFailed(counts, "auto-ops: 角色负载聚合查询失败，按零负载选择",
                    {{"project_id", project_id}});
  LoadMap load;
  if (!counts) return load;
  // COALESCE turns NULL into an empty id, so unbound tasks may arrive as two rows with the same
  // key; adding keeps both counts.
  for (const AgentLoad& count : *counts) load[count.role_id] += count.tasks;
  return load;
}

// A failed query reads as inactive, which makes ResolveRoleForTask look for a new agent.
bool AgentActiveInProject(const Context& ctx, const db::Database& db, std::string_view project_id,
                          std::string_view agent_id) {
  return ActiveAgents(ctx, db, project_id).Where("agent_id = ?", agent_id).Exists().value_or(false);
}

void PersistTaskRole(const Context& ctx, const db::Database& db, std::string_view project_id,
                     std::string_view task_id, std::string_view agent_id) {
  log::WarnIfFailed(db.From<model::AutoOpsTask>(ctx)
                        .Where("project_id = ? AND task_id = ?", project_id, task_id)
                        .Update({{"role_id", agent_id}}),
                    "auto-ops: persist task role_id binding failed",
                    {{"project_id", project_id}, {"task_id", task_id}});
}

// Filters its own copy of the roster. Workers without an id are dropped because a task could not
// be bound to them, so the default empty `except_agent` excludes nobody else.
Roster WorkersOfPost(Roster roster, std::string_view role_key, std::string_view except_agent) {
  std::erase_if(roster, [&](const model::Agent& worker) {
    return worker.role != role_key || worker.agent_id.empty() || worker.agent_id == except_agent;
  });
  return roster;
}

// Compares pairs of load and creation time. With loads of 2, 1 and 1, the older of the last two
// wins; a worker absent from `load` counts as 0.
std::optional<std::string> PickLeastLoadedAgent(const Roster& candidates, const LoadMap& load) {
  const auto best = std::ranges::min_element(candidates, {}, [&](const model::Agent& worker) {
    const auto found = load.find(worker.agent_id);
    return std::pair(found == load.end() ? 0 : found->second, worker.created_at);
  });
  if (best == candidates.end() || best->agent_id.empty()) return std::nullopt;
  return best->agent_id;
}

std::string PostName(const agent::RoleLibrary& roles, std::string_view role_key) {
  const auto role = roles.Find(role_key);
  return role ? role->role_name : "";
}

// Names are lowered here but `text` is not, so the caller must do that. When several posts are
// mentioned, the order of the roster decides, not the position in the text.
std::string MatchRoleKeyForText(const agent::RoleLibrary& roles, std::string_view text,
                                const Roster& roster) {
  const auto mentioned = [&](std::string_view name) {
    return !name.empty() && text.contains(ToLower(name));
  };
  for (const model::Agent& worker : roster) {
    if (worker.role.empty()) continue;
    if (mentioned(worker.role) || mentioned(worker.name) ||
        mentioned(PostName(roles, worker.role))) {
      return worker.role;
    }
  }
  return "";
}

// Tries the most specific evidence first: a mention in the text, then the only post there is, then
// the general post, and last the key phrases of the role library.
std::string DeriveRoleKeyForTask(const agent::RoleLibrary& roles, const ScheduleTask& task,
                                 const Roster& roster) {
  const std::string text = ToLower(task.name + " " + task.description);
  if (std::string post = MatchRoleKeyForText(roles, text, roster); !post.empty()) return post;
  const std::vector<std::string> posts = DistinctPosts(roster);
  if (posts.size() == 1) return posts.front();
  if (IsOneOf(kGeneralPost, posts)) return std::string(kGeneralPost);
  return roles.BestRoleByKeyphrase(posts, text);
}

bool ResolveRoleForTask(const Context& ctx, const db::Database& db, const agent::RoleLibrary& roles,
                        std::string_view project_id, ScheduleTask& task) {
  if (task.finished) return false;
  // Only activity in the project is asked for, not the agent's type, so a task bound to an active
  // agent who is not a worker keeps its binding.
  if (!task.role_id.empty() && AgentActiveInProject(ctx, db, project_id, task.role_id)) {
    return false;
  }
  const Roster roster = LoadActiveWorkers(ctx, db, project_id);
  const std::string post = DeriveRoleKeyForTask(roles, task, roster);
  if (post.empty()) return false;
  // The present agent is excluded, since it has just failed the activity check and might still be
  // in the roster if that query failed.
  const auto picked = PickLeastLoadedAgent(WorkersOfPost(roster, post, task.role_id),
                                           UnfinishedLoadByRole(ctx, db, project_id));
  if (!picked) return false;

  // `task` changes before the store does. If the write fails, that is logged, the caller's copy
  // keeps the new agent and the result is still true.
  const std::string previous = std::exchange(task.role_id, *picked);
  PersistTaskRole(ctx, db, project_id, task.task_id, task.role_id);
  log::Info("auto-ops: 轮前角色解析完成，任务已绑定 least-loaded 在岗实例",
            {{"project_id", project_id},
             {"task_id", task.task_id},
             {"old_role_id", previous},
             {"role_id", task.role_id},
             {"role_key", post}});
  return true;
}

std::optional<std::string> FindFallbackRole(const Context& ctx, const db::Database& db,
                                            std::string_view agent_id) {
  if (agent_id.empty()) return std::nullopt;
  // Looked up without a filter on status, because an inactive agent can still tell which project
  // and post need a substitute.
  const auto agent = db.From<model::Agent>(ctx).Unscoped().Where("agent_id = ?", agent_id).First();
  if (!agent || agent->role.empty()) return std::nullopt;
  return PickLeastLoadedAgent(
      WorkersOfPost(LoadActiveWorkers(ctx, db, agent->project_id), agent->role, agent_id),
      UnfinishedLoadByRole(ctx, db, agent->project_id));
}

}  // namespace loom::corvane::autoops
