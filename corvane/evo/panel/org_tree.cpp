/*
 * Builds the chart as nested nodes from flat rows, each with its name, cost, load and success
 * rate. BuildOrgTree loads the rows in display order, lets NodeFacts gather the figures for the
 * whole project in grouped queries, and files each described node under its parent's id.
 * TakeSubtrees then moves these lists into one another, starting from the roots. A failure to load
 * the rows is an error, whereas a failed figure query leaves an empty map, from which Lookup gives
 * 0.
 */
#include "corvane/evo/panel/org_tree.h"

#include <map>
#include <set>

#include "base/core/text.h"
#include "corvane/evo/metrics.h"
#include "corvane/evo/org_chart.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/amoeba.h"

namespace loom::corvane::evo {
namespace {

using model::OrgChartNode;

// The field names match the aliases `key` and `value` that GroupBy selects.
struct Figure {
  std::string key;
  double value = 0;
};
JSON_FIELDS(Figure, key, value);

using Figures = std::map<std::string, double>;

// Gives 0 or an empty string for an absent key, and does not insert it, so it works on the const
// maps.
template <typename T>
T Lookup(const std::map<std::string, T>& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? T() : found->second;
}

// The aggregate for each value of `column` but the empty one.
template <typename Record>
Figures GroupBy(const db::Query<Record>& rows, std::string_view column, const db::Sql& aggregate) {
  // The column name becomes part of the SQL text, so it must be a fixed name from the code; the
  // aggregate is passed as an expression of its own.
  const auto groups = rows.Where(fmt::format("{} <> ''", column))
                          .Select(fmt::format("{} AS key, ? AS value", column), aggregate)
                          .Group(column)
                          .template Scan<Figure>();
  Figures figures;
  for (const auto& [key, value] : groups.value_or(std::vector<Figure>())) figures[key] = value;
  return figures;
}

class TaskCounts {
 public:
  explicit TaskCounts(const db::Query<model::TaskQueue>& tasks)
      : by_agent_(GroupBy(tasks, "agent_id", db::Expr("COUNT(*)"))),
        by_role_(GroupBy(tasks, "agent_role", db::Expr("COUNT(*)"))) {}

  // An agent's node counts by agent alone: if the agent has no tasks the result is 0, even when
  // its role has some. The role's count serves nodes without an agent.
  int64_t Of(const OrgChartNode& row) const {
    return static_cast<int64_t>(row.agent_id.empty() ? Lookup(by_role_, row.role_key)
                                                     : Lookup(by_agent_, row.agent_id));
  }

 private:
  const Figures by_agent_;
  const Figures by_role_;
};

// Matches the month as a text prefix, such as "2031-04%", with the month taken from the database's
// clock.
Figures AmoebaMonthCost(const Project& project) {
  const auto month = project.Of<model::AmoebaDailyStat>().Where(
      "CAST(stat_date AS text) LIKE ?", project.db.Now().Format("%Y-%m") + "%");
  return GroupBy(month, "role_id", db::Expr("SUM(token_cost)"));
}

// The mean of ones and zeros is the share of passes: 3 passes in 4 records give 0.75. Any other
// verdict counts as a record that did not pass.
Figures AcceptanceRate(const Project& project) {
  return GroupBy(
      project.Of<model::AcceptanceRecord>(), "executor_id",
      db::Expr("AVG(CASE WHEN verdict = ? THEN 1 ELSE 0 END)", model::AcceptanceStatus::kPass));
}

// Everything that the nodes show, loaded once. Queued work marked deleted still counts.
class NodeFacts {
 public:
  explicit NodeFacts(const Project& project)
      : month_cost_(AmoebaMonthCost(project)),
        success_rate_(AcceptanceRate(project)),
        open_(OpenQueuedTasks(project).Unscoped()),
        completed_(CompletedQueuedTasks(project).Unscoped()) {
    const auto agents = project.Of<model::Agent>().Order("id").Find();
    if (!agents) return;
    for (const model::Agent& agent : *agents) {
      agent_names_.emplace(agent.agent_id, agent.name);
      // emplace keeps the first entry, so with agents in id order a role is named after its agent
      // with the lowest id.
      if (!agent.role.empty()) role_names_.emplace(agent.role, agent.name);
    }
  }

  OrgTreeNode Describe(const OrgChartNode& row) const {
    return {.node_id = row.id,
            .node_type = row.node_type,
            .name = NameOf(row),
            .role_key = row.role_key,
            .agent_id = row.agent_id,
            .month_cost = Lookup(month_cost_, FirstNonEmpty({row.agent_id, row.role_key})),
            .task_load = open_.Of(row),
            .success_rate = Lookup(success_rate_, row.agent_id),
            .output_count = completed_.Of(row)};
  }

 private:
  // Falls back step by step: the agent's own name, the name of the role's first agent, the role
  // key, then a fixed label. A department skips the agents' names.
  std::string NameOf(const OrgChartNode& row) const {
    if (row.node_type == ChartNodeType::kDepartment) return FirstNonEmpty({row.role_key, "部门"});
    return FirstNonEmpty({Lookup(agent_names_, row.agent_id), Lookup(role_names_, row.role_key),
                          row.role_key, "未命名角色"});
  }

  const Figures month_cost_;
  const Figures success_rate_;
  const TaskCounts open_;
  const TaskCounts completed_;
  std::map<std::string, std::string> agent_names_;
  std::map<std::string, std::string> role_names_;
};

// Files the roots under a key that is no row's id; a row with the id 0 would break this.
constexpr uint64_t kNoParent = 0;
using NodesByParent = std::map<uint64_t, std::vector<OrgTreeNode>>;

// Each node sits in one list, so a walk from the roots meets it at most once. Moving the list out
// spares copies of whole subtrees and keeps the rows' order among siblings.
std::vector<OrgTreeNode> TakeSubtrees(NodesByParent& nodes, uint64_t parent) {
  std::vector<OrgTreeNode> children = std::move(nodes[parent]);
  for (OrgTreeNode& child : children) child.children = TakeSubtrees(nodes, child.node_id);
  return children;
}

}  // namespace

Result<std::vector<OrgTreeNode>> BuildOrgTree(const Project& project) {
  const auto rows =
      TRY(project.Of<OrgChartNode>()
              .Where("node_type IN (?, ?)", ChartNodeType::kRole, ChartNodeType::kDepartment)
              .Order("sort_order, id")
              .Find());
  // The ids are collected before any node is placed, because a child may sort ahead of its parent.
  std::set<uint64_t> ids;
  for (const OrgChartNode& row : rows) ids.insert(row.id);

  const NodeFacts facts(project);
  NodesByParent nodes;
  for (const OrgChartNode& row : rows) {
    const uint64_t parent = row.parent_id.value_or(kNoParent);
    // A row whose parent was not loaded, or that names itself as parent, becomes a root and so
    // stays visible. With rows 3 and 7 loaded, a row 7 under parent 5 is a root.
    const bool attached = parent != row.id && ids.contains(parent);
    nodes[attached ? parent : kNoParent].push_back(facts.Describe(row));
  }
  return TakeSubtrees(nodes, kNoParent);
}

}  // namespace loom::corvane::evo
