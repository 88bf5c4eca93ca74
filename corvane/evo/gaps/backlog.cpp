/*
 * Measures a project's unfinished work and names the role that bears most of it. One question,
 * whether the project has auto-ops tasks, picks the source for both answers, so that the count and
 * the role speak of the same kind of work. For auto-ops tasks the role comes from the agents they
 * are assigned to and, failing that, from a vote on the words of the unassigned ones.
 */
#include "corvane/evo/gaps/backlog.h"

#include <map>

#include "corvane/evo/metrics.h"

namespace loom::corvane::evo {
namespace {

using model::AutoOpsTask;

constexpr int64_t kMaxVotingTasks = 100;

bool HasAutoOpsTasks(const Project& project) {
  // Finished tasks count too: a project whose auto-ops tasks are all done has a backlog of 0,
  // whatever its queue holds. A failed query reads as having none.
  return project.Of<AutoOpsTask>().Exists().value_or(false);
}

db::Query<AutoOpsTask> UnfinishedTasks(const Project& project) {
  return project.Of<AutoOpsTask>().Where("NOT finished");
}

Result<std::string> BusiestAssignedRole(const Project& project) {
  return project.db.ScanOne<std::string>(
      project.ctx,
      "SELECT agents.role FROM (?) AS tasks JOIN agents ON agents.agent_id = tasks.role_id "
      "WHERE tasks.role_id <> '' AND agents.deleted_at IS NULL AND agents.role <> '' "
      "GROUP BY agents.role ORDER BY COUNT(*) DESC LIMIT 1",
      UnfinishedTasks(project).Select("role_id").ToSql());
}

Result<std::string> BusiestQueuedRole(const Project& project) {
  // Tasks without a role form a group of their own; if that is the largest, the answer is empty.
  return OpenQueuedTasks(project)
      .Select("COALESCE(agent_role, '')")
      .Group("COALESCE(agent_role, '')")
      .Order("COUNT(*) DESC")
      .ScanOne<std::string>();
}

// Empty for a tie.
std::string SoleWinner(const std::map<std::string, int>& votes) {
  std::string winner;
  int most = 0;
  for (const auto& [role, count] : votes) {
    // With votes a:2, b:3, c:3 the winner goes from a to b to empty; a later d:4 would still win.
    if (count >= most) winner = count > most ? role : "";
    most = std::max(most, count);
  }
  return winner;
}

// Each unassigned task votes for the worker role that its words fit best.
Result<std::string> KeywordVoteRole(const Project& project, const agent::RoleLibrary& library) {
  const Names candidates = TRY(ActiveAgents(project)
                                   .Where("type = ? AND role <> ''", model::AgentType::kWorker)
                                   .Pluck<std::string>("DISTINCT role"));
  if (candidates.size() < 2) return std::string();
  const auto tasks = TRY(UnfinishedTasks(project)
                             .Where("COALESCE(role_id, '') = ''")
                             .Order("id")
                             .Limit(kMaxVotingTasks)
                             .Find());
  std::map<std::string, int> votes;
  for (const AutoOpsTask& task : tasks) {
    const std::string role = library.BestRoleByKeyphrase(candidates, task.name + " " + task.desc);
    if (!role.empty()) ++votes[role];
  }
  return SoleWinner(votes);
}

}  // namespace

Result<int64_t> CountBacklog(const Project& project) {
  return HasAutoOpsTasks(project) ? UnfinishedTasks(project).Count()
                                  : OpenQueuedTasks(project).Count();
}

std::string MostLoadedRole(const Project& project, const agent::RoleLibrary& library) {
  if (!HasAutoOpsTasks(project)) return BusiestQueuedRole(project).value_or("");
  if (const auto assigned = BusiestAssignedRole(project)) return *assigned;
  return KeywordVoteRole(project, library).value_or("");
}

}  // namespace loom::corvane::evo
